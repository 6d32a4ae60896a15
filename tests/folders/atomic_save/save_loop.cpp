// Saves the granted-folder list over and over, each time with another number of entries, until
// it is killed. Usage: folders_save_loop DATA_FOLDER

#include <cstdio>
#include <string>

#include "folders/folders.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: folders_save_loop DATA_FOLDER\n", stderr);
        return 2;
    }
    const std::filesystem::path data = argv[1];
    for (std::uint64_t round = 0;; ++round) {
        vt::folders::FolderList list;
        // Between 1 and 64 entries of about 300 bytes: many file-system blocks to tear.
        for (std::uint64_t i = 0; i <= round % 64; ++i) {
            const std::string name = "folder-" + std::to_string(i) + std::string(250, 'x');
            list.push_back({"/home/ana/" + name, name, round, i % 2 == 0});
        }
        if (!vt::folders::save_folders(data, list)) return 1;
    }
}
