// The path that release 1.1 of the parent kit gave wire/records.h, kept for the parents written
// against it ("The protocol" in README.txt of the kit). New code includes "wire/records.h".
#pragma once

#include "wire/records.h"
