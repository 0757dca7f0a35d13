#include "check/check_run.h"

int main(int argc, char** argv) { return valkoris::CheckRun(argc, argv); }
