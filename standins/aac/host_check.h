/* Exercises the host object that the bridge hands over in SetHost. */
#ifndef PWAAC_HOST_CHECK_H
#define PWAAC_HOST_CHECK_H

/* Runs every check from the calling thread ("main"), then again from a thread of its own
   ("worker"), which it joins. Each check is logged as "hostcheck thread=<t> <what> ok|FAIL ...",
   each thread ends with "hostcheck thread=<t> ok" or "hostcheck thread=<t> FAIL <first failure>".
   Returns 1 when everything passed. */
int AacCheckHost(void* hostEvents);

#endif
