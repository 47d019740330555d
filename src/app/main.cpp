#include "app/entry.h"

int main(int argc, char** argv) { return porvanta::runMain(argc, argv); }
