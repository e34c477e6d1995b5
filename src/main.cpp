// Vornix: the program's entry point. Start-up lives in app_main.
#include "app/app_main.hpp"

int main(int argc, char** argv) { return vornix::app::app_main(argc, argv); }
