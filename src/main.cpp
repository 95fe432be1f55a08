// Harbinet, the desktop application.
#include "src/shell/app.h"

int main(int argc, char** argv) { return harbinet::shell::run(argc, argv, harbinet::shell::embedded_assets()); }
