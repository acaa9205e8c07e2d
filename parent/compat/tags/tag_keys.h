// The path that release 1.1 of the parent kit gave wire/tag_keys.h, kept for the parents written
// against it ("The protocol" in README.txt of the kit). New code includes "wire/tag_keys.h".
#pragma once

#include "wire/tag_keys.h"
