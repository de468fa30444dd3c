// The program entry of korvo; the run itself is korvo_main.

#include "vemra/korvo.h"

int main(int argc, char** argv) { korvo_main(argc, argv); }
