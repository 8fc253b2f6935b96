/* The C library as a C program sees it, built through pkg-config: every call's errors,
 * the parameters' ranges and steps, processing in place, and the saved state. Prints
 * what it checks; exits non-zero at the first failure. */
#include <plumpifier.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Counted by CHECK across all the functions and turned into the exit status at the end of main. */
static int failures = 0;

/* A failed check is reported and counted, and the run goes on, so code after a CHECK must cope
   with the condition having been false. The condition is evaluated once, the message arguments
   only on failure. The do/while (0) makes the macro a single statement that takes a semicolon,
   even under an if without braces. */
#define CHECK(condition, ...)                          \
    do                                                 \
    {                                                  \
        if (!(condition))                              \
        {                                              \
            fprintf (stderr, "FAILED %s:%d: ", __FILE__, __LINE__); \
            fprintf (stderr, __VA_ARGS__);             \
            fputc ('\n', stderr);                      \
            ++failures;                                \
        }                                              \
    } while (0)

static double parameter (const plumpifier_t* fx, const char* id)
{
    /* NAN compares unequal to everything, so if the getter fails without writing a value, the
       caller's comparison fails as well. */
    double value = NAN;
    CHECK (plumpifier_get_parameter (fx, id, &value) == PLUMPIFIER_OK, "get %s", id);
    return value;
}

/* Each row has one bad argument and is otherwise usable, so a refusal can only come from that
   argument. NAN needs its own row because it is neither below nor above any limit. */
static void checkCreate (void)
{
    static const struct
    {
        double rate;
        int channels, block;
    } bad[] = { { 0.0, 2, 512 }, { -48000.0, 2, 512 }, { NAN, 2, 512 }, { 48000.0, 0, 512 }, { 48000.0, 65, 512 }, { 48000.0, 2, 0 }, { 48000.0, 2, 65537 } };
    for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i)
    {
        plumpifier_t* fx = plumpifier_create (bad[i].rate, bad[i].channels, bad[i].block);
        CHECK (fx == NULL, "create(%g, %d, %d) must fail", bad[i].rate, bad[i].channels, bad[i].block);
        /* A failed create leaves no handle to ask, so its message is read through NULL. */
        CHECK (strlen (plumpifier_last_error (NULL)) > 0, "a failed create says why");
        /* Normally passes NULL; it frees the instance if a create succeeds against expectation. */
        plumpifier_destroy (fx);
    }
    printf ("create: %zu bad arguments refused, e.g. \"%s\"\n", sizeof bad / sizeof bad[0], plumpifier_last_error (NULL));
}

/* The rows share one handle and their order matters: for input, effect and curve, the last
   accepted value is what the check after the loop expects to find, despite the refusals that
   follow it. */
static void checkParameters (void)
{
    plumpifier_t* fx = plumpifier_create (48000.0, 2, 512);
    CHECK (fx != NULL, "create");

    static const struct
    {
        const char* id;
        double value;
        int expected;
    } cases[] = {
        { "input", 24.0, PLUMPIFIER_OK },     { "input", 24.01, PLUMPIFIER_ERROR_RANGE }, { "input", -24.5, PLUMPIFIER_ERROR_RANGE },
        { "effect", 100.0, PLUMPIFIER_OK },   { "effect", -0.1, PLUMPIFIER_ERROR_RANGE }, { "curve", -50.0, PLUMPIFIER_OK },
        { "curve", NAN, PLUMPIFIER_ERROR_RANGE }, { "output", INFINITY, PLUMPIFIER_ERROR_RANGE }, { "clip", 2.0, PLUMPIFIER_ERROR_RANGE },
        { "gain", 0.0, PLUMPIFIER_ERROR_PARAMETER }, { "Input", 0.0, PLUMPIFIER_ERROR_PARAMETER }, { "", 0.0, PLUMPIFIER_ERROR_PARAMETER },
    };
    int status = PLUMPIFIER_OK;
    char example[200] = "";
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    {
        status = plumpifier_set_parameter (fx, cases[i].id, cases[i].value);
        CHECK (status == cases[i].expected, "set %s = %g gave %d, not %d", cases[i].id, cases[i].value, status, cases[i].expected);
        if (status != PLUMPIFIER_OK)
        {
            CHECK (strlen (plumpifier_last_error (fx)) > 0, "set %s = %g says why", cases[i].id, cases[i].value);
            /* Keeps the message of the first refusal, input at 24.01, for the summary line. The
               text is copied because later refusals on the same handle produce messages of their
               own. */
            if (example[0] == 0)
                snprintf (example, sizeof example, "%s", plumpifier_last_error (fx));
        }
    }
    CHECK (plumpifier_set_parameter (fx, NULL, 0.0) == PLUMPIFIER_ERROR_PARAMETER, "a null ID");
    CHECK (plumpifier_set_parameter (NULL, "input", 0.0) == PLUMPIFIER_ERROR_ARGUMENT, "a null handle");
    /* Refused values changed nothing. */
    CHECK (parameter (fx, "input") == 24.0 && parameter (fx, "effect") == 100.0 && parameter (fx, "curve") == -50.0, "refusals change nothing");

    /* The 0.1 step, and the clip switch from 0.5. */
    plumpifier_set_parameter (fx, "input", 3.14159);
    /* 3.1 has no exact binary value; held as a float it is off by about 1e-7, well inside the
       tolerance. */
    CHECK (fabs (parameter (fx, "input") - 3.1) < 1e-6, "input 3.14159 -> %g, not 3.1", parameter (fx, "input"));
    plumpifier_set_parameter (fx, "clip", 0.49);
    CHECK (parameter (fx, "clip") == 0.0, "clip 0.49 is off");
    plumpifier_set_parameter (fx, "clip", 0.5);
    CHECK (parameter (fx, "clip") == 1.0, "clip 0.5 is on");
    printf ("parameters: %zu settings checked, e.g. \"%s\"\n", sizeof cases / sizeof cases[0], example);
    plumpifier_destroy (fx);
}

/* The steps build on each other: parameters and buffers carry over from one process call to the
   next. Each call passes 4800 frames to a handle created with a block of 256, so runs longer than
   that block are covered too. */
static void checkProcess (void)
{
    /* An enum constant, since C requires a constant expression for the size of a static array. */
    enum { frames = 4800 };
    static float left[frames], right[frames];
    float* channels[2] = { left, right };
    plumpifier_t* fx = plumpifier_create (48000.0, 2, 256);

    /* At effect 0 the effect is two gains: +6 dB in, -6 dB out gives the input back
     * (within float rounding of the two factors); set before the first block, from the
     * very first sample. */
    plumpifier_set_parameter (fx, "effect", 0.0);
    plumpifier_set_parameter (fx, "input", 6.0);
    plumpifier_set_parameter (fx, "output", -6.0);
    /* The peak of 0.5 becomes about 0.998 after +6 dB, so the signal stays below full scale
       between the two gains. */
    for (int i = 0; i < frames; ++i)
        left[i] = right[i] = 0.5f * (float) sin (2.0 * M_PI * 440.0 * i / 48000.0);
    CHECK (plumpifier_process (fx, channels, frames) == PLUMPIFIER_OK, "process");
    double worst = 0.0;
    /* The sine is computed again because processing in place has overwritten the input. */
    for (int i = 0; i < frames; ++i)
        worst = fmax (worst, fabs (left[i] - 0.5 * sin (2.0 * M_PI * 440.0 * i / 48000.0)));
    CHECK (worst < 1e-6, "+6 dB then -6 dB at effect 0 differs by %g", worst);

    /* A level change glides over 20 ms (960 frames) from the next block, then holds;
     * with the clip on and +24 dB in, the output stays at full scale. */
    plumpifier_set_parameter (fx, "output", 0.0);
    for (int i = 0; i < frames; ++i)
        left[i] = right[i] = 0.25f;
    plumpifier_process (fx, channels, frames);
    /* Input is still at +6 dB, so raising output from -6 to 0 dB takes the total gain from 1 to
       about 1.995, and the level from 0.25 to about 0.499. */
    const float landed = 0.25f * (float) pow (10.0, 6.0 / 20.0);
    /* Sample 0 must still be near the old level, sample 500 on the way, and sample 960 (0.02 s *
       48000) at the target. The last sample equals it exactly, which shows that the level holds
       after the glide. */
    CHECK (left[0] < 0.26f && left[500] > left[0] && left[500] < landed && fabsf (left[960] - landed) < 1e-6f && left[frames - 1] == left[960],
           "the output ramp: %g %g %g %g", left[0], left[500], left[960], left[frames - 1]);
    plumpifier_set_parameter (fx, "input", 24.0);
    plumpifier_set_parameter (fx, "effect", 100.0);
    plumpifier_set_parameter (fx, "clip", 1.0);
    /* The buffers are not refilled: they still hold the previous output, about 0.499 at the end.
       +24 dB is a factor of about 15.8, which lifts that far above 1.0. Only the last frame is
       checked, long after the 960-frame glide. */
    plumpifier_process (fx, channels, frames);
    CHECK (left[frames - 1] == 1.0f && right[frames - 1] == 1.0f, "clipped at full scale: %g", left[frames - 1]);

    CHECK (plumpifier_process (fx, channels, 0) == PLUMPIFIER_OK, "an empty block");
    CHECK (plumpifier_process (fx, NULL, 10) == PLUMPIFIER_ERROR_ARGUMENT, "null channels");
    CHECK (plumpifier_process (fx, channels, -1) == PLUMPIFIER_ERROR_ARGUMENT, "negative frames");
    CHECK (plumpifier_process (NULL, channels, 10) == PLUMPIFIER_ERROR_ARGUMENT, "a null handle");
    printf ("process: unity through +6/-6 dB within %.2g, a 20 ms glide, the clip at 1.0\n", worst);
    plumpifier_destroy (fx);
}

/* The two instances differ in rate, channel count and block size, so a successful restore shows
   that the state does not depend on them. */
static void checkState (void)
{
    plumpifier_t* a = plumpifier_create (44100.0, 1, 512);
    plumpifier_t* b = plumpifier_create (96000.0, 6, 64);
    plumpifier_set_parameter (a, "input", -7.5);
    plumpifier_set_parameter (a, "curve", 33.3);
    plumpifier_set_parameter (a, "clip", 1.0);

    /* A null buffer of size 0 asks only for the number of bytes needed. */
    const size_t size = plumpifier_get_state (a, NULL, 0);
    CHECK (size > 8, "state size %zu", size);
    unsigned char* blob = malloc (size);
    /* The real state starts with 0x56, so a first byte still at 0xAB shows that the short call did
       not write there. That call must still return the full size. */
    memset (blob, 0xAB, size);
    CHECK (plumpifier_get_state (a, blob, size - 1) == size && blob[0] == 0xAB, "a buffer too small is left alone");
    CHECK (plumpifier_get_state (a, blob, size) == size, "the state");
    /* The plug-ins' wrapper: magic 0x21324356, little-endian text length, XML, a zero. */
    CHECK (blob[0] == 0x56 && blob[1] == 0x43 && blob[2] == 0x32 && blob[3] == 0x21 && blob[size - 1] == 0, "the framework's binary XML wrapper");

    CHECK (plumpifier_set_state (b, blob, size) == PLUMPIFIER_OK, "restore: %s", plumpifier_last_error (b));
    /* Floats near 33 are about 3.8e-6 apart, hence the wider tolerance for curve; -7.5 is exact. */
    CHECK (parameter (b, "input") == -7.5 && fabs (parameter (b, "curve") - 33.3) < 1e-5 && parameter (b, "clip") == 1.0, "restored");

    /* Damaged and foreign blobs are refused, and change nothing. */
    unsigned char* damaged = malloc (size);
    memcpy (damaged, blob, size);
    /* Flips one bit in the text that follows the 8-byte header; the next line puts a stray '<'
       halfway through the blob. */
    damaged[12] ^= 0x20;
    damaged[size / 2] = '<';
    /* Starts with the same magic bytes but holds a different root element, so matching magic alone
       must not be enough. sizeof counts the closing zero as well. */
    const char foreign[] = "VC2!\x10\0\0\0<OTHER a=\"1\"/>";
    /* Differs from the -7.5 in the blob, so a refused restore that still applied something would
       show in the check below. */
    plumpifier_set_parameter (b, "input", 1.0);
    CHECK (plumpifier_set_state (b, damaged, size) == PLUMPIFIER_ERROR_STATE, "a damaged blob");
    CHECK (plumpifier_set_state (b, foreign, sizeof foreign) == PLUMPIFIER_ERROR_STATE, "a foreign blob");
    CHECK (plumpifier_set_state (b, blob, 0) == PLUMPIFIER_ERROR_ARGUMENT, "an empty blob");
    /* Seven bytes cannot hold the 8-byte header. This counts as a bad state, while a size of 0
       counts as a bad argument. */
    CHECK (plumpifier_set_state (b, blob, 7) == PLUMPIFIER_ERROR_STATE, "a short blob");
    CHECK (parameter (b, "input") == 1.0, "refused blobs change nothing");
    printf ("state: %zu bytes, restored across instances; damaged, foreign and short blobs refused (\"%s\")\n", size, plumpifier_last_error (b));
    free (damaged);
    free (blob);
    plumpifier_destroy (a);
    plumpifier_destroy (b);
}

int main (int argc, char** argv)
{
    printf ("libplumpifier %s\n", plumpifier_version());
    /* The expected version is optional; without an argument the library's version is printed but
       not compared. */
    if (argc > 1)
        CHECK (strcmp (plumpifier_version(), argv[1]) == 0, "version %s, not %s", plumpifier_version(), argv[1]);
    checkCreate();
    checkParameters();
    checkProcess();
    checkState();
    /* Destroying NULL must be accepted; a crash here would end the program before the summary. */
    plumpifier_destroy (NULL);
    if (failures == 0)
        printf ("all checks passed\n");
    else
        printf ("%d checks failed\n", failures);
    /* Returns 1 and not the count, because POSIX systems keep only the low 8 bits of an exit
       status and 256 failures would read as success. */
    return failures == 0 ? 0 : 1;
}
