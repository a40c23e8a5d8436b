// Where the program's data files (help.dat, sense.dat, commands.dat) are: a technician's own
// copy in the current directory wins, then one in the directory QV_DATA_DIR names, then the
// installed one. Logs and simulated media are not data files: they stay in the current
// directory.
#pragma once
#include <string>

namespace plat {

// The installed data directory: beside the program's own directory as the install laid it
// out (/usr/bin/qvtest reads /usr/share/qvtest), wherever the tree was unpacked.
std::string installed_data_dir();
// The first place that holds something of this name: the bare name for the current
// directory, a path for the others; "" when none does (an open of it fails as of a missing
// file).
std::string data_file_path(const char* name);
// The places looked in, in order, for a message: "the current directory (/home/me),
// /opt/qv (QV_DATA_DIR), /usr/share/qvtest".
std::string data_file_places();

}  // namespace plat
