/* plumpifier.h: the Plumpifier effect as a C library.
 *
 * The very effect the plug-ins run, behind one opaque handle and plain functions: the
 * same parameters (their ranges, 0.1 steps and 20 ms ramps), the same saved state and,
 * at the same settings and block size, the same output bits. The library stands alone:
 * it needs no plug-in framework, and links only the C++ runtime and expat.
 *
 * Errors: every function returning int gives 0 on success and a non-zero
 * PLUMPIFIER_ERROR_* code otherwise, with a message in plumpifier_last_error: the
 * instance's, or, for a call given no instance (a NULL handle, a failed
 * plumpifier_create), the calling thread's. Each call replaces the message of the call
 * before it ("" after a success). Nothing else leaves the library: no exception, no
 * signal, no output on any stream.
 *
 * Threads: a handle is used by one thread at a time (calls on one handle must not
 * overlap); different handles are independent and may be used on as many threads at
 * once. plumpifier_process is real-time safe: it allocates nothing, takes no lock and
 * makes no system call, so it may run on an audio thread.
 *
 * Processes: the library runs no thread of its own, so nothing wakes while its
 * instances idle, and a process holding instances may fork: the child makes, uses and
 * destroys instances of its own (and those it inherited) as the parent does.
 *
 * The ABI is versioned (the soname's number, libplumpifier.so.1): functions are only
 * ever added, never changed or removed, within one soname.
 */
#ifndef PLUMPIFIER_H
#define PLUMPIFIER_H

/* A C header, laid out as C headers are rather than as the C++ sources. */
/* clang-format off */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(PLUMPIFIER_BUILDING_LIBRARY)
#define PLUMPIFIER_API __declspec(dllexport)
#else
#define PLUMPIFIER_API __declspec(dllimport)
#endif
#else
#define PLUMPIFIER_API __attribute__((visibility("default")))
#endif

/* The soname's number: it changes only if the ABI ever breaks. */
#define PLUMPIFIER_ABI_VERSION 1

enum
{
    PLUMPIFIER_OK = 0,
    PLUMPIFIER_ERROR_ARGUMENT = 1,  /* a null handle or pointer (a NULL ID too), a bad size, rate or count */
    PLUMPIFIER_ERROR_PARAMETER = 2, /* no parameter has that ID */
    PLUMPIFIER_ERROR_RANGE = 3,     /* a value outside the parameter's range, or NaN */
    PLUMPIFIER_ERROR_STATE = 4,     /* a state blob that is not one of this effect's */
    PLUMPIFIER_ERROR_MEMORY = 5     /* out of memory (never from plumpifier_process) */
};

/* One instance of the effect. */
typedef struct plumpifier_instance plumpifier_t;

/* A new instance at the defaults (input 0 dB, effect 50 %, curve 0, clip off, output
 * 0 dB), for audio at sample_rate (1 Hz to 10 MHz) with `channels` channels (1 to 64:
 * one or two run through one effect as a mono or stereo plug-in does; more, one
 * mono effect each, as the command-line tool renders surround) in blocks of at most
 * max_block_frames (1 to 65536) frames. NULL on failure: plumpifier_last_error(NULL)
 * says why. */
PLUMPIFIER_API plumpifier_t* plumpifier_create (double sample_rate, int channels, int max_block_frames);

/* Frees an instance; NULL is ignored. */
PLUMPIFIER_API void plumpifier_destroy (plumpifier_t* effect);

/* Sets a parameter by its ID: "input" and "output" (dB, -24 to 24), "effect" (%, 0 to
 * 100), "curve" (-50 to 50), "clip" (0 or 1: on for any value >= 0.5). A value is
 * rounded to the parameter's 0.1 step, as a host's is. Set before the first
 * plumpifier_process (or after plumpifier_reset), it is in force from the first sample;
 * later, it glides there over 20 ms from the next block. */
PLUMPIFIER_API int plumpifier_set_parameter (plumpifier_t* effect, const char* id, double value);

/* The parameter's current value (after rounding to its step) into *value. */
PLUMPIFIER_API int plumpifier_get_parameter (const plumpifier_t* effect, const char* id, double* value);

/* Processes `frames` frames in place: channels[c] points at channel c's samples
 * (planar, 32-bit float, full scale at -1 and +1). Any number of frames: a run longer
 * than max_block_frames goes through in blocks of that length. A call with 0 frames is
 * an empty block, with or without buffers (channels may then be NULL): the settings it
 * finds start their ramps there. Real-time safe. */
PLUMPIFIER_API int plumpifier_process (plumpifier_t* effect, float* const* channels, int frames);

/* Back to the start: the ramps rest on the current settings, and the next
 * plumpifier_process is a first block again. */
PLUMPIFIER_API int plumpifier_reset (plumpifier_t* effect);

/* The saved state, the very bytes the plug-ins save (a host or preset file can load
 * them). Returns its size in bytes; the state is written to buffer only if capacity
 * holds it all (a NULL buffer asks for the size alone). 0 on an error. */
PLUMPIFIER_API size_t plumpifier_get_state (const plumpifier_t* effect, void* buffer, size_t capacity);

/* Restores a saved state (from a plug-in, a preset file or plumpifier_get_state). A
 * blob that is not this effect's, or is damaged, is refused with nothing changed.
 * Applied as plumpifier_set_parameter applies values. */
PLUMPIFIER_API int plumpifier_set_state (plumpifier_t* effect, const void* data, size_t size);

/* The message of the last call on this instance ("" if it succeeded), or with NULL of
 * this thread's last call given no instance (a plumpifier_create, or any call with a
 * NULL handle). Valid until the next call on the same instance (or thread). */
PLUMPIFIER_API const char* plumpifier_last_error (const plumpifier_t* effect);

/* The release, "MAJOR.MINOR.PATCH", as the plug-ins and the tool report it. */
PLUMPIFIER_API const char* plumpifier_version (void);

/* Since ABI 1.1 (symbol version PLUMPIFIER_1.1): the parameters described, so that a
 * program or binding need not write their list out. */

enum
{
    PLUMPIFIER_PARAMETER_CONTINUOUS = 0, /* a value on the grid of `step` from minimum to maximum */
    PLUMPIFIER_PARAMETER_TOGGLE = 1      /* off (0) or on (1) */
};

/* One parameter. The library owns it, and it never changes while the library is loaded.
 * Later minor versions may add fields at the end, never change or reorder these. */
typedef struct plumpifier_parameter_description
{
    const char* id;    /* as plumpifier_set_parameter takes it, and as saved states and hosts know it */
    const char* name;  /* for display: "Input" */
    const char* unit;  /* "dB", "%", or "" for none */
    double minimum, maximum, step, default_value;
    int kind;          /* PLUMPIFIER_PARAMETER_* */
} plumpifier_parameter_info_t;

/* How many parameters there are (indices 0 to count - 1, in the plug-ins' order). */
PLUMPIFIER_API int plumpifier_parameter_count (void);

/* The parameter at `index`, or NULL when there is none (plumpifier_last_error(NULL)
 * says so). */
PLUMPIFIER_API const plumpifier_parameter_info_t* plumpifier_parameter_info (int index);

#ifdef __cplusplus
}
#endif

/* clang-format on */

#endif /* PLUMPIFIER_H */
