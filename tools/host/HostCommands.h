// The host's command table: one family of commands a file, each a table of
// names and the functions that run them. A new family is a new file and one
// line in the list of families (GafrenHost.cpp).
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tools/host/HostContext.h"

namespace host {

// Runs one command line's arguments; false when the script must stop.
using PFN_HOST_COMMAND = bool (*)(CHostContext& ctx, const std::string& strCommand, std::istringstream& in);

struct HOST_COMMAND {
    const char* pszName;
    PFN_HOST_COMMAND pfnRun;
};

using HOST_COMMAND_TABLE = std::vector<HOST_COMMAND>;

const HOST_COMMAND_TABLE& LibraryCommands();    // init, fini, settings, the stand-ins' call log
const HOST_COMMAND_TABLE& SimulatorCommands();  // devsim and what it plays and saw
const HOST_COMMAND_TABLE& HttpCommands();       // http, httperror
const HOST_COMMAND_TABLE& PlayCommands();       // play, watch and the port controls
const HOST_COMMAND_TABLE& ScriptCommands();     // echo and the checks that end a script
const HOST_COMMAND_TABLE& TransferCommands();   // download, upload with a progress line
const HOST_COMMAND_TABLE& CaptureCommands();    // capture, record, workdir, probe
const HOST_COMMAND_TABLE& FisheyeCommands();    // fisheye, fisheyeview
const HOST_COMMAND_TABLE& SoundCommands();      // sound open, close and volume

}  // namespace host
