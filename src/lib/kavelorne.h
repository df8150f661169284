/* libkavelorne: verifies sealed erasure-certificate PDFs from a program.
 *
 * Installed as <kavelorne/kavelorne.h>; link with `pkg-config --libs kavelorne`.
 *
 * Every name begins with kavelorne_ or KAVELORNE_. Nothing is printed:
 * an error is a value, a status and a message. A certificate is every byte
 * the forger's: the JSON this library hands back holds the document's
 * values escaped as JSON, and a program that shows them must escape them
 * for its own medium.
 *
 * ISOLATION. A PDF can be made to exhaust memory, and the PDF library ends
 * the process when an allocation fails (it aborts). kavelorne_verify_path
 * and kavelorne_verify_bytes therefore verify in a process of their own: the
 * helper kavelorne-isolate, installed beside the library, is started once
 * with posix_spawn (never by a fork of the caller) and forks one worker per
 * verification from itself, held to a time and an address-space limit as the
 * batch tool's workers are. A worker's crash, its time-out or its memory
 * limit comes back as KAVELORNE_WORKER_FAILED with a message; the caller goes
 * on. The helper stays while the calling process lives (a process of its
 * own, sharing nothing with it) and is started again if it dies; a child the
 * caller forks starts its own. The bytes reach it as a sealed file in memory.
 *
 * The *_in_process calls run the verification inside the caller and are
 * faster. Their risk: a hostile file that exhausts memory ENDS THE CALLING
 * PROCESS (exit status 3, or an abort), and nothing limits their time. While
 * one runs, file descriptor 2 is pointed at /dev/null now and then, so that
 * what the PDF library prints reaches nobody (the caller's own writes to
 * standard error from other threads are lost meanwhile). While one that
 * asks for the ink check draws a page, the C library's allocator zeroes
 * every block it hands out, the caller's own on other threads too (mallopt
 * M_PERTURB, set back to none after), which the drawing needs to be the
 * same in every process.
 *
 * THREADS. Every function may be called from any thread. The isolated calls
 * run in parallel, each in a worker of its own. The in-process calls are
 * serialised by one lock inside the library: the PDF library has global
 * state.
 */
#ifndef KAVELORNE_KAVELORNE_H
#define KAVELORNE_KAVELORNE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define KAVELORNE_API __attribute__((visibility("default")))
#else
#define KAVELORNE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What a call ends with. The verdict is not a status: an ALTERED
 * certificate is KAVELORNE_OK with exit code 1. */
typedef enum kavelorne_status {
  KAVELORNE_OK = 0,
  /* The input or the options were refused before anything was verified: a
   * null argument, an expected fingerprint that is not 64 hexadecimal
   * digits, trust file text that cannot be read as one, an unknown ink mode,
   * a limit out of range. */
  KAVELORNE_REFUSED = 1,
  /* Nothing was verified: the helper could not be started, or its worker
   * crashed, exceeded its time or memory limit, or sent no result. */
  KAVELORNE_WORKER_FAILED = 2,
  /* No memory for the result itself; *result is NULL. */
  KAVELORNE_NO_MEMORY = 3
} kavelorne_status;

typedef enum kavelorne_ink {
  KAVELORNE_INK_OFF = 0,
  KAVELORNE_INK_DRAWING = 1, /* the deterministic ink check (kavelorne-audit --ink) */
  KAVELORNE_INK_OCR = 2      /* with OCR as well (kavelorne-audit --ink=ocr) */
} kavelorne_ink;

/* The options of a call. Fill with kavelorne_options_init, then set what
 * is needed; a NULL options pointer means the defaults. The library reads
 * them during the call only. */
typedef struct kavelorne_options {
  size_t struct_size; /* set by kavelorne_options_init: sizeof(kavelorne_options) */
  /* Fingerprints of the installations expected to have signed, each 64
   * hexadecimal digits (groups separated by spaces allowed), as
   * kavelorne-audit --expect-fingerprint takes them. */
  const char* const* expected_fingerprints;
  size_t expected_fingerprint_count;
  /* The text of a trust file ("FINGERPRINT  label" lines), as
   * kavelorne-audit --trust reads it; NULL for none. */
  const char* trust_file_text;
  int ink; /* a kavelorne_ink: an int, so that any value a caller sets is defined */
  /* Isolated calls only: wall time and address space of the helper; 0 takes
   * the defaults, 60 s and 2048 MB. */
  int timeout_seconds;
  int64_t max_memory_mb;
  /* Isolated calls only: the helper to run; NULL for the one installed
   * with this library (kavelorne/kavelorne-isolate in the library's folder). */
  const char* helper_path;
} kavelorne_options;

/* What a call produced, owned by the caller and freed with
 * kavelorne_result_free. */
typedef struct kavelorne_result kavelorne_result;

/* "0.1.0": this library's version; a static string. */
KAVELORNE_API const char* kavelorne_version(void);

KAVELORNE_API void kavelorne_options_init(kavelorne_options* options);

/* Verifies the certificate at `path` (a NUL-terminated file name, any bytes,
 * relative to the current directory) in a worker of the helper. Returns the status;
 * *result is set in every case but KAVELORNE_NO_MEMORY. A file that cannot
 * be read is no error: it is verified as kavelorne-verify would, exit code 3. */
KAVELORNE_API kavelorne_status kavelorne_verify_path(const char* path,
                                                     const kavelorne_options* options,
                                                     kavelorne_result** result);

/* The same for `size` bytes at `data`, named `display_name` in the result
 * (the name of the attachment, say; never opened). The bytes reach the
 * worker through a sealed file in memory, never through a path. */
KAVELORNE_API kavelorne_status kavelorne_verify_bytes(const void* data, size_t size,
                                                      const char* display_name,
                                                      const kavelorne_options* options,
                                                      kavelorne_result** result);

/* As above, inside the calling process: see ISOLATION for the risk.
 * timeout_seconds, max_memory_mb and helper_path are not used. */
KAVELORNE_API kavelorne_status kavelorne_verify_path_in_process(const char* path,
                                                                const kavelorne_options* options,
                                                                kavelorne_result** result);
KAVELORNE_API kavelorne_status kavelorne_verify_bytes_in_process(
    const void* data, size_t size, const char* display_name, const kavelorne_options* options,
    kavelorne_result** result);

/* The status the call returned. */
KAVELORNE_API kavelorne_status kavelorne_result_status(const kavelorne_result* result);

/* The exit code kavelorne-verify ends with for this file (0 unaltered,
 * 1 altered, 3 unreadable, 4 indeterminate), or -1 when the status is not
 * KAVELORNE_OK. */
KAVELORNE_API int kavelorne_result_exit_code(const kavelorne_result* result);

/* With KAVELORNE_OK, one JSON object, NUL-terminated UTF-8:
 *   {"format": "kavelorne-library-result/1",
 *    "exitCode": <as above>,
 *    "verification": <the kavelorne-verification/1 object, as
 *                     kavelorne-audit --json carries it for the file>,
 *    "ink": <the ink result, as in kavelorne-audit --json>, or null when
 *           not asked or when there is no signed page to compare,
 *    "trust": "notAsked" | "trusted" | "notTrusted",
 *    "trustLabel": <the trust line's label ("" for an expected
 *                  fingerprint)>, or null unless trusted,
 *    "trustReason": <why the key's signed-from=, signed-until= or revoked=
 *                   decided as it did>, or null}
 * The trust is decided as kavelorne-audit decides it without a register: a
 * key with revoked= trusts nothing, since no register witnessed when the
 * bytes were first seen. The exit code does not include it. NULL with any other status. Valid until the result is freed. */
KAVELORNE_API const char* kavelorne_result_json(const kavelorne_result* result);
KAVELORNE_API size_t kavelorne_result_json_length(const kavelorne_result* result);

/* Why the call failed, NUL-terminated; NULL with KAVELORNE_OK. */
KAVELORNE_API const char* kavelorne_result_error(const kavelorne_result* result);

/* Frees the result; NULL is allowed. */
KAVELORNE_API void kavelorne_result_free(kavelorne_result* result);

#ifdef __cplusplus
}
#endif

#endif /* KAVELORNE_KAVELORNE_H */
