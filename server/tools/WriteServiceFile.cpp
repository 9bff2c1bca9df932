// SPDX-License-Identifier: GPL-3.0-or-later
// Build tool: writes the session bus's activation file for an installed PellorServer.
//
//   miravel_write_service_file FOLDER EXECUTABLE
//
// The file is FOLDER/<bus name>.service with the same text that "/regserver" writes, so the bus
// name and the file's form stay where the service keeps them; only the executable differs (the
// installed path instead of the running one).
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/ComTransport.h"
#include "server/ServerRegistration.h"
#include "service/CardServiceIds.h"

int main(int argc, char** argv)
{
    if (argc != 3 || argv[2][0] != '/') {
        std::fputs("usage: miravel_write_service_file FOLDER /ABSOLUTE/PATH/TO/PellorServer\n", stderr);
        return 2;
    }
    const std::string busName = platform::BusNameOfClass(CLSID_PellorServer);
    const std::string path = std::string(argv[1]) + "/" + busName + ".service";
    std::ofstream out(path, std::ios::trunc);
    out << pellor::ActivationFileText(busName, argv[2]);
    out.close();
    if (!out) {
        std::fprintf(stderr, "miravel_write_service_file: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
