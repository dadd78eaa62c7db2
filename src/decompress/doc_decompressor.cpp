#include "decompress/doc_decompressor.h"

const unsigned char TOKEN_CODE[256] = {0};

// Placeholder until the PalmDOC decoder lands.
unsigned long DocDecompressor::Decompress(FILE*, char*, unsigned long, unsigned long) { return 0; }
