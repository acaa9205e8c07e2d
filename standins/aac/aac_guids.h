/* Identifiers of the plug-in's and the host's interfaces, in the Windows GUID layout. */
#ifndef PWAAC_AAC_GUIDS_H
#define PWAAC_AAC_GUIDS_H

#include <stdint.h>

typedef struct AacGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
} AacGuid;

extern const AacGuid kAacIidUnknown;
extern const AacGuid kAacIidEncoderFactory;
extern const AacGuid kAacIidFormatNegotiator;
extern const AacGuid kAacIidEncoderConfig;
extern const AacGuid kAacIidEncoderInput;
extern const AacGuid kAacIidTextTags;
extern const AacGuid kAacIidTrackNumber;
extern const AacGuid kAacIidOutputFile;
extern const AacGuid kAacIidEncodeControl;
extern const AacGuid kAacIidHostEvents;
extern const AacGuid kAacIidHostIdentity;

int AacSameGuid(const AacGuid* a, const AacGuid* b);
/* "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case, into out (39 bytes); "null" for NULL. */
void AacGuidText(const AacGuid* guid, char out[39]);

#define PWAAC_S_OK ((int32_t)0)
#define PWAAC_E_FAIL ((int32_t)0x80004005u)
#define PWAAC_E_NOINTERFACE ((int32_t)0x80004002u)
#define PWAAC_E_INVALIDARG ((int32_t)0x80070057u)
#define PWAAC_E_POINTER ((int32_t)0x80004003u)

#endif
