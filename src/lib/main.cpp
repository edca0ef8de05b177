/*
 * Entry point: passes argc and argv unchanged to tivenza::program_main.
 */
#include "lib/startup.h"

int main(int argc, char** argv) {
  tivenza::program_main(argc, argv);
}
