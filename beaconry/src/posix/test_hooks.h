/*
 * Hooks of the POSIX build of beaconry, for tests only (the Windows DLL has
 * none). Both may be called at any time from any thread.
 */
#ifndef BEACONRY_TEST_HOOKS_H
#define BEACONRY_TEST_HOOKS_H

#ifdef __cplusplus
extern "C" {
#endif

/* With http_port > 0, every exchange goes to 127.0.0.1 whatever the host:
 * port 80 becomes http_port and port 443 https_port; every time-out is
 * divided by timeout_divisor (at least 1). http_port 0 restores the normal
 * behaviour. */
void beaconry_test_loopback(int http_port, int https_port, int timeout_divisor);

/* Sends every log line to sink instead of standard error; a null sink
 * restores standard error. */
void beaconry_test_log_sink(void (*sink)(const char* line, void* context), void* context);

#ifdef __cplusplus
}
#endif

#endif
