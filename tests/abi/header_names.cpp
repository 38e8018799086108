// Refers to every function des_alg.h declares, so that the object's undefined symbols are the
// names the header mangles to.
#include "des_alg.h"

using Function = void (*)();

Function header_functions[] = {
    reinterpret_cast<Function>(deskey),  reinterpret_cast<Function>(usekey),
    reinterpret_cast<Function>(cpkey),   reinterpret_cast<Function>(des),
    reinterpret_cast<Function>(des_key), reinterpret_cast<Function>(des_enc),
    reinterpret_cast<Function>(des_dec),
};
