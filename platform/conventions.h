// The calling conventions of 32-bit Windows, spelled out where the bridge meets code it did not
// build: the encoder plug-in's interfaces (plugin/contract.h) and the tag-set library's functions
// (tags/quillcore.h). QueryInterface, AddRef and Release are __stdcall ("this" on the stack),
// every other plug-in method __thiscall ("this" in ECX); both remove their own arguments. The
// exports of both libraries use the C convention. The native build has none of them: there the
// macros expand to nothing and the layouts stay the same.
#pragma once

#if defined(_WIN32) && defined(__i386__)
#define PW_STDCALL __attribute__((stdcall))
#define PW_THISCALL __attribute__((thiscall))
#define PW_CDECL __attribute__((cdecl))
#else
#define PW_STDCALL
#define PW_THISCALL
#define PW_CDECL
#endif
