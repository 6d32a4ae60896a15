#pragma once
// The ten managed state objects. One instance of each lives for the whole run, created empty
// at start-up in this order: Local, Mail, Lan, Mcp, Engine, Background, Links, Access, Quick,
// Updates. Each guards each of its members with its own short-held lock or an atomic flag.
//
// A module owns its state object in its public header.

#include "engine/state.h"     // Engine
#include "lan/lan.h"          // Lan
#include "local/local.h"      // Local
#include "mail/mail.h"        // Mail
#include "mcp/state.h"        // Mcp
#include "quick/quick.h"      // Quick
#include "shell/state.h"      // Background, Links, Access
#include "updates/updates.h"  // Updates

namespace vt {

// Members in the order of creation.
struct AppState {
    Local local;
    Mail mail;
    Lan lan;
    Mcp mcp;
    Engine engine;
    Background background;
    Links links;
    Access access;
    Quick quick;
    Updates updates;
};

}  // namespace vt
