/*
 * Hands the process arguments to the application and exits with its result.
 */
#include "app/program.h"

int main(int argc, char** argv) {
    return vt::app::run(argc, argv);
}
