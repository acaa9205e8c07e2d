// The path that release 1.1 of the parent kit gave wire/item_codes.h, kept for the parents written
// against it ("The protocol" in README.txt of the kit). New code includes "wire/item_codes.h".
#pragma once

#include "wire/item_codes.h"
