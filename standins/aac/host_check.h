/* Exercises the host object that the bridge hands over in SetHost. */
#ifndef PWAAC_HOST_CHECK_H
#define PWAAC_HOST_CHECK_H

#include <stdint.h>

/* Runs every check from the calling thread ("main"), then again from a thread of its own
   ("worker"), which it joins. Each check is logged as "hostcheck thread=<t> <what> ok|FAIL ...",
   each thread ends with "hostcheck thread=<t> ok" or "hostcheck thread=<t> FAIL <first failure>".
   Returns 1 when everything passed. */
int AacCheckHost(void* hostEvents);

/* Calls the host as a plug-in does from DllMain when it is unloaded at process exit:
   QueryInterface for IHostEvents, AddRef and Release (each count one below the last), the
   IHostEvents callback at position 13 (7 words), QueryInterface for IHostIdentity and its
   callback at position 5 (2 words), every reference given back. Logged as
   "hostcheck thread=detach ..."; returns 1 when everything was answered correctly. */
int AacLateHostCalls(void* hostEvents);

/* Starts a thread that runs the checks of AacCheckHost (unlogged) in rounds, writing *status
   after each, until the process ends; it is never joined. Returns once the first round is done. */
int AacStartLateThread(void* hostEvents, int32_t* status);
/* Logs "hostcheck thread=late rounds=<n> ok", or FAIL with the first failed check. Called at
   unload, when the thread has been ended. */
void AacLateThreadSummary(void);

#endif
