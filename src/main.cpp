// Program entry: the desktop shell.
#include "app/shell.hpp"

int main(int argc, char** argv) {
    return halvane::app::run(argc, argv);
}
