// Vornix: the program's entry point. Start-up lives in app_main; the program's hooks put the
// subsystems together.
#include "app/app_main.hpp"
#include "wiring/program_hooks.hpp"

int main(int argc, char** argv) { return vornix::app::app_main(argc, argv, vornix::wiring::program_hooks()); }
