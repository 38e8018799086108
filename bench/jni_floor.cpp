// The JNI floor for the Java benchmark: the real bridge, built for the class DesJniFloor, over
// ECB operations that do nothing. What it costs is the price of the call and the array copies
// alone, which no DES can go below.
#include "des_alg.h"

void des_enc(unsigned char* /*key*/, unsigned char* /*data*/, int /*blocks*/) {}
void des_dec(unsigned char* /*key*/, unsigned char* /*data*/, int /*blocks*/) {}
