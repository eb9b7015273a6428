#pragma once

// Marks the classes and functions that a host program may call; everything else stays
// inside the shared object.
#define VESKNET_API __attribute__((visibility("default")))
