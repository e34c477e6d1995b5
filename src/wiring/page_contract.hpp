#pragma once
// The contract between the program and its page: the program's version, every command with its
// argument keys and kinds and whether it runs at once or as a task, the names of the events the
// program emits, the agent's tools with the keys of their labels on the page, and the kinds of the
// "agent" event with their members. The build writes it to page-contract.json; the page's tests,
// the command table's test and the team step log's test read it.
#include <string>

#include "command/module.hpp"

namespace vornix::wiring {

std::string page_contract_json(const command::ModuleList& modules);

}  // namespace vornix::wiring
