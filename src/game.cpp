// Game launch: the server information, the installation folder, the client, "ddraw.ini",
// the start sequence and the announcement task.

#include "game.h"

namespace sorvan {

// ---- Server information and the announcement ------------------------------------------------

// ---- Installation folder, client, "ddraw.ini", start sequence --------------------------------

} // namespace sorvan
