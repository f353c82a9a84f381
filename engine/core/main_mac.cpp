// OrvMacEngine <folder> <pipe stem>
#include "TopEngine.h"

int main(int argc, char** argv) {
    // The command loop comes with the interpreter issue.
    TopEngine engine(false, argc > 1 ? argv[1] : ".");
    return 0;
}
