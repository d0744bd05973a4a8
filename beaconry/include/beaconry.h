/*
 * beaconry: sends the installer's event reports and install reports.
 *
 * Both functions block until the server has answered or a time-out has run
 * out, take NUL-terminated UTF-16 texts and return 0 when the server answered
 * (whatever its HTTP status), -1 when a text is missing, too long or unusable,
 * or the HTTP exchange failed, and -2 (SendReport only) when the signature
 * could not be computed. Every step is written to the debugger output.
 */
#ifndef BEACONRY_H
#define BEACONRY_H

#if defined(_WIN32)
#include <wchar.h>
typedef wchar_t beaconry_char;
#define BEACONRY_CALL __cdecl
#else
#if !defined(__cplusplus)
#include <uchar.h>
#endif
typedef char16_t beaconry_char;
#define BEACONRY_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

int BEACONRY_CALL SendReport(const beaconry_char* host, const beaconry_char* apiPath, const beaconry_char* version,
                             const beaconry_char* nivid, const beaconry_char* channelId, int eventMode, int appId);

int BEACONRY_CALL SendSemInstallReport(const beaconry_char* host, const beaconry_char* apiPath,
                                       const beaconry_char* version, const beaconry_char* nivid,
                                       const beaconry_char* uid, const beaconry_char* ouid, const beaconry_char* bdid,
                                       int aid, int https);

#ifdef __cplusplus
}
#endif

#endif
