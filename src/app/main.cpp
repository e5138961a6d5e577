/*
 * Hands the process arguments to RunPlayer and returns its result as exit code.
 */
#include "app/app_entry.h"

int main(int argc, char** argv) {
    return RunPlayer(argc, argv);
}
