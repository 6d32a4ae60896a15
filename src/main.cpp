#include "shell/app.h"

int main(int argc, char** argv) {
    return vt::shell::run(argc, argv);
}
