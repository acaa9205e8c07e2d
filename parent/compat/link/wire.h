// The path that release 1.1 of the parent kit gave wire/wire.h, kept for the parents written
// against it ("The protocol" in README.txt of the kit). New code includes "wire/wire.h".
#pragma once

#include "wire/wire.h"
