#include "mail/mail.h"

namespace vt::mail {

void register_commands(bridge::CommandTable&, Env&) {}

}  // namespace vt::mail
