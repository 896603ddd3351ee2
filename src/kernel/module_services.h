#pragma once

// Modules: the program's own (the main module, loaded by the front end), those the
// guest loads with sceKernelLoadModule (records in kernel.modules), and the system's
// modules that sceUtilityLoadModule and its kin name by number. The system's modules
// are built in: loading one only marks it loaded, and the functions it exports are
// whatever the system-function table implements.

#include "core/types.h"

inline constexpr u32 KERNEL_ERROR_UNKNOWN_MODULE = 0x8002012E;
// sceUtilityLoadModule and its kin: a number no system module has, a module loaded
// twice, one unloaded that is not loaded (the network form has its own code for that).
inline constexpr u32 UTILITY_ERROR_BAD_MODULE = 0x80111101;
inline constexpr u32 UTILITY_ERROR_MODULE_LOADED = 0x80111102;
inline constexpr u32 UTILITY_ERROR_MODULE_NOT_LOADED = 0x80111103;
inline constexpr u32 NET_ERROR_MODULE_NOT_LOADED = 0x80110803;

// Forgets which system modules are loaded: part of every kernel reset.
void system_modules_reset();

void install_module_services();
