/* What the four kernels share: a checksum printed the same way on both sides. Built
 * once for the handheld (with the guest SDK) and once as a static Linux program. */
#pragma once

#ifdef ORU_GUEST
#include "oru_guest.h"
#include "oru_util.h"
typedef unsigned int u32_t;
#define PRINT_CHECKSUM(name, v) oru_print(sceKernelStdout(), "%s %08x\n", name, (v))
#else
#include <stdio.h>
typedef unsigned int u32_t;
#define PRINT_CHECKSUM(name, v) printf("%s %08x\n", name, (v))
#endif
