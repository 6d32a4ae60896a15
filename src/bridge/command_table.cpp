/*
 * Stores one entry per command name and finds it again for dispatch. Every binding, typed ones
 * included, passes through signature_of before the map is touched, so a name that is unknown or of
 * the wrong kind throws and leaves the table unchanged. Binding a name twice replaces its entry.
 */
#include "bridge/command_table.h"

#include <stdexcept>

namespace vt::bridge {
namespace {

const Signature& signature_of(std::string_view name, Runs runs) {
    const Signature* sig = find_signature(name);
    if (!sig) throw std::logic_error("no such command in the contract: " + std::string(name));
    if (sig->runs != runs)
        throw std::logic_error("command bound with the wrong kind: " + std::string(name));
    return *sig;
}

}  // namespace

void CommandTable::on_ui(std::string_view name, UiHandler handler) {
    const Signature& sig = signature_of(name, Runs::Ui);
    // Replaces the whole entry, which resets `blocking` and `quick`; those flags are therefore set
    // after binding.
    entries_[std::string(name)] = Entry{&sig, std::move(handler), {}};
}

void CommandTable::on_task(std::string_view name, TaskHandler handler) {
    const Signature& sig = signature_of(name, Runs::Task);
    entries_[std::string(name)] = Entry{&sig, {}, std::move(handler)};
}

void CommandTable::on_deferred(std::string_view name, TaskHandler handler) {
    // Deferred commands are of the Ui kind; `ui` stays empty and `deferred` marks them.
    const Signature& sig = signature_of(name, Runs::Ui);
    Entry entry{&sig, {}, {}};
    entry.deferred = std::move(handler);
    entries_[std::string(name)] = std::move(entry);
}

void CommandTable::on_quick_task(std::string_view name, TaskHandler handler) {
    on_task(name, std::move(handler));
    entries_.find(name)->second.quick = true;
}

void CommandTable::bind_unbound(const std::function<core::Result<Answer>(Call&)>& handler) {
    for (const Signature& sig : all_signatures()) {
        if (entries_.contains(sig.name)) continue;
        if (sig.runs == Runs::Ui) {
            on_ui(sig.name, handler);
        } else {
            // Adapts the returned answer to a task's reply, sent before the task returns.
            on_task(sig.name, [handler](Call call, Reply reply) { reply(handler(call)); });
        }
    }
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace vt::bridge
