/*
 * Hands the process arguments to the application's main and returns its status.
 */
#include "app/startup.h"

int main(int argc, char** argv) {
    return tandril::app::main(argc, argv);
}
