/* The C library as a C program sees it, built through pkg-config: every call's errors,
 * the parameters' ranges and steps, processing in place, the saved state, a process
 * that forks while it holds instances, and an idle instance. Prints what it checks;
 * exits non-zero if any check failed. */
#include <plumpifier.h>

#include <dirent.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Every CHECK in the run adds to this one count, and main turns it into the exit code. After fork
   the child holds its own copy, so failures counted there reach the parent only through the
   child's exit status. */
static int failures = 0;

/* A failed check prints and counts but does not return, so the code after it still runs. The
   message arguments are evaluated only once the condition has failed, so a plumpifier_last_error
   call among them reads the message left by the call just checked. The do/while wrapper makes the
   macro one statement, which the unbraced if in main relies on. */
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
    /* Starting from NAN means that a get which fails without writing a value also fails the
       caller's comparison: NAN equals nothing, and fabs (NAN - x) < 1e-6 is false. */
    double value = NAN;
    CHECK (plumpifier_get_parameter (fx, id, &value) == PLUMPIFIER_OK, "get %s", id);
    return value;
}

static void checkCreate (void)
{
    /* Each row spoils one argument and leaves the other two at 48000, 2 and 512, a combination the
       other checks create with, so a refusal can only come from the spoiled one. */
    static const struct
    {
        double rate;
        int channels, block;
    } bad[] = { { 0.0, 2, 512 }, { -48000.0, 2, 512 }, { NAN, 2, 512 }, { 48000.0, 0, 512 }, { 48000.0, 65, 512 }, { 48000.0, 2, 0 }, { 48000.0, 2, 65537 } };
    for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i)
    {
        plumpifier_t* fx = plumpifier_create (bad[i].rate, bad[i].channels, bad[i].block);
        CHECK (fx == NULL, "create(%g, %d, %d) must fail", bad[i].rate, bad[i].channels, bad[i].block);
        /* A failed create returns no instance to ask, so the reason is read from the calling
           thread by passing NULL. */
        CHECK (strlen (plumpifier_last_error (NULL)) > 0, "a failed create says why");
        /* Normally this passes NULL, which destroy has to accept. If a bad row is wrongly
           accepted, it frees the instance. */
        plumpifier_destroy (fx);
    }
    printf ("create: %zu bad arguments refused, e.g. \"%s\"\n", sizeof bad / sizeof bad[0], plumpifier_last_error (NULL));
}

static void checkParameters (void)
{
    /* One instance goes through all the rows, so their order matters: the accepted rows leave
       input at 24, effect at 100 and curve at -50, and the refused rows after them must not
       disturb those values. */
    plumpifier_t* fx = plumpifier_create (48000.0, 2, 512);
    CHECK (fx != NULL, "create");

    static const struct
    {
        const char* id;
        double value;
        /* The row for 24.01 shows that the range is tested on the value as given: rounded to the
           0.1 step first, it would become 24.0 and pass. The "Input" row shows that identifiers
           are case-sensitive. */
        int expected;
    } cases[] = {
        { "input", 24.0, PLUMPIFIER_OK },     { "input", 24.01, PLUMPIFIER_ERROR_RANGE }, { "input", -24.5, PLUMPIFIER_ERROR_RANGE },
        { "effect", 100.0, PLUMPIFIER_OK },   { "effect", -0.1, PLUMPIFIER_ERROR_RANGE }, { "curve", -50.0, PLUMPIFIER_OK },
        { "curve", NAN, PLUMPIFIER_ERROR_RANGE }, { "output", INFINITY, PLUMPIFIER_ERROR_RANGE }, { "clip", 2.0, PLUMPIFIER_ERROR_RANGE },
        { "gain", 0.0, PLUMPIFIER_ERROR_PARAMETER }, { "Input", 0.0, PLUMPIFIER_ERROR_PARAMETER }, { "", 0.0, PLUMPIFIER_ERROR_PARAMETER },
    };
    int status = PLUMPIFIER_OK;
    /* Holds a copy of the first refusal's message, the one for input 24.01, because later calls on
       the instance replace the message. */
    char example[200] = "";
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    {
        status = plumpifier_set_parameter (fx, cases[i].id, cases[i].value);
        CHECK (status == cases[i].expected, "set %s = %g gave %d, not %d", cases[i].id, cases[i].value, status, cases[i].expected);
        if (status != PLUMPIFIER_OK)
        {
            CHECK (strlen (plumpifier_last_error (fx)) > 0, "set %s = %g says why", cases[i].id, cases[i].value);
            if (example[0] == 0)
                snprintf (example, sizeof example, "%s", plumpifier_last_error (fx));
        }
    }
    /* Refused values changed nothing. */
    CHECK (parameter (fx, "input") == 24.0 && parameter (fx, "effect") == 100.0 && parameter (fx, "curve") == -50.0, "refusals change nothing");

    /* The 0.1 step, and the clip switch from 0.5. */
    plumpifier_set_parameter (fx, "input", 3.14159);
    /* The tolerance leaves room for a value held as a float: 3.1f is about 1e-7 away from the
       double 3.1, so an exact comparison could fail on a correct step. */
    CHECK (fabs (parameter (fx, "input") - 3.1) < 1e-6, "input 3.14159 -> %g, not 3.1", parameter (fx, "input"));
    plumpifier_set_parameter (fx, "clip", 0.49);
    CHECK (parameter (fx, "clip") == 0.0, "clip 0.49 is off");
    plumpifier_set_parameter (fx, "clip", 0.5);
    CHECK (parameter (fx, "clip") == 1.0, "clip 0.5 is on");
    printf ("parameters: %zu settings checked, e.g. \"%s\"\n", sizeof cases / sizeof cases[0], example);
    plumpifier_destroy (fx);
}

/* ABI 1.1: the parameters described, written out here so that a changed range fails. */
static void checkParameterInfo (void)
{
    static const struct
    {
        const char *id, *name, *unit;
        /* The steps are written 0.1f and widened to double, giving about 0.1000000015. The
           comparison below is exact, so a step reported as the double 0.1 would fail. */
        double minimum, maximum, step, defaultValue;
        int kind;
    } expected[] = {
        { "input", "Input", "dB", -24.0, 24.0, 0.1f, 0.0, PLUMPIFIER_PARAMETER_CONTINUOUS },
        { "effect", "Effect", "%", 0.0, 100.0, 0.1f, 50.0, PLUMPIFIER_PARAMETER_CONTINUOUS },
        { "curve", "Curve", "", -50.0, 50.0, 0.1f, 0.0, PLUMPIFIER_PARAMETER_CONTINUOUS },
        { "clip", "Clip", "", 0.0, 1.0, 1.0, 0.0, PLUMPIFIER_PARAMETER_TOGGLE },
        { "output", "Output", "dB", -24.0, 24.0, 0.1f, 0.0, PLUMPIFIER_PARAMETER_CONTINUOUS },
    };
    const int count = plumpifier_parameter_count ();
    CHECK (count == (int) (sizeof expected / sizeof expected[0]), "%d parameters", count);
    plumpifier_t* fx = plumpifier_create (48000.0, 2, 512);
    /* Bounded by both counts: if the library reports more parameters than the table has, the check
       above fails, but the loop does not read past the table. */
    for (int i = 0; i < count && i < (int) (sizeof expected / sizeof expected[0]); ++i)
    {
        const plumpifier_parameter_info_t* p = plumpifier_parameter_info (i);
        /* The description call takes no instance, so its message belongs to the thread. It must be
           empty after a success, whatever error an earlier call left there. */
        CHECK (p != NULL && strcmp (plumpifier_last_error (NULL), "") == 0, "parameter %d", i);
        if (p == NULL)
            continue;
        CHECK (strcmp (p->id, expected[i].id) == 0 && strcmp (p->name, expected[i].name) == 0 && strcmp (p->unit, expected[i].unit) == 0,
               "parameter %d is %s (%s, %s)", i, p->id, p->name, p->unit);
        CHECK (p->minimum == expected[i].minimum && p->maximum == expected[i].maximum && p->step == expected[i].step && p->default_value == expected[i].defaultValue
                   && p->kind == expected[i].kind,
               "%s: %g to %g in steps of %g, default %g, kind %d", p->id, p->minimum, p->maximum, p->step, p->default_value, p->kind);
        /* What it describes is what the instance takes: both ends, and a fresh instance's value. */
        CHECK (parameter (fx, p->id) == p->default_value, "%s starts at its default", p->id);
        /* The default has to be read before this line, which leaves the parameter at its maximum.
           Only the row's own parameter is moved, so the later rows still find their defaults. */
        CHECK (plumpifier_set_parameter (fx, p->id, p->minimum) == PLUMPIFIER_OK && plumpifier_set_parameter (fx, p->id, p->maximum) == PLUMPIFIER_OK,
               "%s takes its ends", p->id);
        /* One whole unit past the end is far outside any rounding to the step: 25 for input, 2 for
           clip. */
        CHECK (plumpifier_set_parameter (fx, p->id, p->maximum + 1.0) == PLUMPIFIER_ERROR_RANGE, "%s refuses past its end", p->id);
    }
    plumpifier_destroy (fx);
    /* The two indexes on either side of the valid range, which runs from 0 to count - 1. */
    const int outside[] = { -1, count };
    for (size_t b = 0; b < 2; ++b)
    {
        const int bad = outside[b];
        CHECK (plumpifier_parameter_info (bad) == NULL, "no parameter %d", bad);
        CHECK (strlen (plumpifier_last_error (NULL)) > 0, "index %d refused with a message", bad);
    }
    printf ("parameter info: %d parameters described as the instances take them\n", count);
}

static void checkProcess (void)
{
    /* 4800 frames are 100 ms at 48 kHz, long enough for a 960-frame glide to finish and hold. They
       are also far more than the 256 given to create, so one process call must cope with 18 full
       blocks and 192 frames over. */
    enum { frames = 4800 };
    static float left[frames], right[frames];
    /* The same buffers are input and output, so after each process call they hold the result and
       the input is gone. */
    float* channels[2] = { left, right };
    plumpifier_t* fx = plumpifier_create (48000.0, 2, 256);

    /* At effect 0 the effect is two gains: +6 dB in, -6 dB out gives the input back
     * (within float rounding of the two factors); set before the first block, from the
     * very first sample. */
    plumpifier_set_parameter (fx, "effect", 0.0);
    plumpifier_set_parameter (fx, "input", 6.0);
    plumpifier_set_parameter (fx, "output", -6.0);
    for (int i = 0; i < frames; ++i)
        left[i] = right[i] = 0.5f * (float) sin (2.0 * M_PI * 440.0 * i / 48000.0);
    CHECK (plumpifier_process (fx, channels, frames) == PLUMPIFIER_OK, "process");
    /* The input was overwritten in place, so the expected sine is computed again in double. The
       largest difference therefore includes the rounding of the input to float. */
    double worst = 0.0;
    for (int i = 0; i < frames; ++i)
        worst = fmax (worst, fabs (left[i] - 0.5 * sin (2.0 * M_PI * 440.0 * i / 48000.0)));
    CHECK (worst < 1e-6, "+6 dB then -6 dB at effect 0 differs by %g", worst);

    /* A level change glides over 20 ms (960 frames) from the next block, then holds;
     * with the clip on and +24 dB in, the output stays at full scale. */
    plumpifier_set_parameter (fx, "output", 0.0);
    /* A constant input makes the gain readable from the samples. Input stays at +6 dB while output
       glides from -6 to 0 dB, so the result climbs from about 0.25 to 0.25 * 10^(6/20), about
       0.499. */
    for (int i = 0; i < frames; ++i)
        left[i] = right[i] = 0.25f;
    plumpifier_process (fx, channels, frames);
    const float landed = 0.25f * (float) pow (10.0, 6.0 / 20.0);
    /* Frame 500 is about halfway up the glide, and frame 960 is the first after it. The last frame
       must equal frame 960 exactly, which shows that the gain has stopped moving. */
    CHECK (left[0] < 0.26f && left[500] > left[0] && left[500] < landed && fabsf (left[960] - landed) < 1e-6f && left[frames - 1] == left[960],
           "the output ramp: %g %g %g %g", left[0], left[500], left[960], left[frames - 1]);
    plumpifier_set_parameter (fx, "input", 24.0);
    plumpifier_set_parameter (fx, "effect", 100.0);
    plumpifier_set_parameter (fx, "clip", 1.0);
    /* The buffers are not refilled, so the tail of this input is the 0.499 left by the call
       before. At +24 dB, a factor of about 15.8, that is nearly 7.9, far over full scale. Only the
       last frame is checked, when the glides are long over. */
    plumpifier_process (fx, channels, frames);
    CHECK (left[frames - 1] == 1.0f && right[frames - 1] == 1.0f, "clipped at full scale: %g", left[frames - 1]);

    printf ("process: unity through +6/-6 dB within %.2g, a 20 ms glide, the clip at 1.0\n", worst);
    plumpifier_destroy (fx);
}

static void checkState (void)
{
    plumpifier_t* a = plumpifier_create (44100.0, 1, 512);
    /* The two instances differ in sample rate, channel count and block size, so a restore that
       works shows that the state does not depend on them. */
    plumpifier_t* b = plumpifier_create (96000.0, 6, 64);
    plumpifier_set_parameter (a, "input", -7.5);
    plumpifier_set_parameter (a, "curve", 33.3);
    plumpifier_set_parameter (a, "clip", 1.0);

    /* With no buffer the call only reports the size needed, which is how a caller learns how much
       to allocate. */
    const size_t size = plumpifier_get_state (a, NULL, 0);
    CHECK (size > 8, "state size %zu", size);
    unsigned char* blob = malloc (size);
    /* The fill shows whether anything was written: a real state begins with 0x56, so a first byte
       still at 0xAB means the undersized buffer was not started. The call still returns the full
       size needed. */
    memset (blob, 0xAB, size);
    CHECK (plumpifier_get_state (a, blob, size - 1) == size && blob[0] == 0xAB, "a buffer too small is left alone");
    CHECK (plumpifier_get_state (a, blob, size) == size, "the state");
    /* The plug-ins' wrapper: magic 0x21324356, little-endian text length, XML, a zero. */
    CHECK (blob[0] == 0x56 && blob[1] == 0x43 && blob[2] == 0x32 && blob[3] == 0x21 && blob[size - 1] == 0, "the framework's binary XML wrapper");

    CHECK (plumpifier_set_state (b, blob, size) == PLUMPIFIER_OK, "restore: %s", plumpifier_last_error (b));
    /* -7.5 is exact in binary and can be compared with ==. 33.3 is not: floats near it lie about
       4e-6 apart, hence the 1e-5 tolerance. */
    CHECK (parameter (b, "input") == -7.5 && fabs (parameter (b, "curve") - 33.3) < 1e-5 && parameter (b, "clip") == 1.0, "restored");

    /* Damaged and foreign blobs are refused, and change nothing. */
    unsigned char* damaged = malloc (size);
    /* The damage is done to a copy because the intact blob is used again below for the size 0 and
       size 7 cases. */
    memcpy (damaged, blob, size);
    /* The magic and the length take 8 bytes, so byte 12 is the fifth character of the XML text.
       The wrapper stays intact and only the text is damaged. */
    damaged[12] ^= 0x20;
    damaged[size / 2] = '<';
    /* Begins with the same four magic bytes as a real state, but its text is an OTHER element. The
       sizeof passed below counts the literal's closing zero. */
    const char foreign[] = "VC2!\x10\0\0\0<OTHER a=\"1\"/>";
    /* Moves input away from the -7.5 stored in the blob, so that a refused blob which was applied
       after all would show. */
    plumpifier_set_parameter (b, "input", 1.0);
    CHECK (plumpifier_set_state (b, damaged, size) == PLUMPIFIER_ERROR_STATE, "a damaged blob");
    CHECK (plumpifier_set_state (b, foreign, sizeof foreign) == PLUMPIFIER_ERROR_STATE, "a foreign blob");
    CHECK (plumpifier_set_state (b, blob, 0) == PLUMPIFIER_ERROR_ARGUMENT, "an empty blob");
    /* Seven bytes cannot hold even the 8-byte header. That is a bad state, whereas a size of 0 is
       a bad argument, so the two codes differ. */
    CHECK (plumpifier_set_state (b, blob, 7) == PLUMPIFIER_ERROR_STATE, "a short blob");
    char refusal[200];
    /* Copied at once, because the next call on b, the read of input below, can replace the
       message. */
    snprintf (refusal, sizeof refusal, "%s", plumpifier_last_error (b));
    CHECK (parameter (b, "input") == 1.0, "refused blobs change nothing");
    printf ("state: %zu bytes, restored across instances; damaged, foreign and short blobs refused (\"%s\")\n", size, refusal);
    free (damaged);
    free (blob);
    plumpifier_destroy (a);
    plumpifier_destroy (b);
}

/* Every way each call can fail, one row each: the code the header names, and a message
 * of the call's own, on the instance or (given no instance) on the calling thread.
 * Before each row the instance and the thread are left with another error's message, so
 * a call that sets none shows a stale one. */
static plumpifier_t* errorFx;
/* Room for two channels of 16 frames, which covers the 10-frame rows and the full 16-frame block
   that must succeed at the end. */
static float errorSamples[2][16];

/* Each of these functions fixes the arguments of one failing call, so that the table can hold them
   all as int (*) (void). They read errorFx when called, so checkErrors must create it before
   running the rows. */
static int setNoHandle (void) { return plumpifier_set_parameter (NULL, "input", 0.0); }
static int setNoId (void) { return plumpifier_set_parameter (errorFx, NULL, 1.0); }
static int setUnknownId (void) { return plumpifier_set_parameter (errorFx, "gain", 0.0); }
static int setOutOfRange (void) { return plumpifier_set_parameter (errorFx, "effect", 101.0); }
static int getNoHandle (void) { double v; return plumpifier_get_parameter (NULL, "input", &v); }
static int getNoId (void) { double v; return plumpifier_get_parameter (errorFx, NULL, &v); }
static int getNoValue (void) { return plumpifier_get_parameter (errorFx, "input", NULL); }
static int getUnknownId (void) { double v; return plumpifier_get_parameter (errorFx, "gain", &v); }
static int processNoHandle (void) { float* ch[2] = { errorSamples[0], errorSamples[1] }; return plumpifier_process (NULL, ch, 10); }
static int processNoChannels (void) { return plumpifier_process (errorFx, NULL, 10); }
/* The channel array itself is valid and only its second pointer is null, so the library has to
   look at each channel of the stereo instance. */
static int processNoSamples (void) { float* ch[2] = { errorSamples[0], NULL }; return plumpifier_process (errorFx, ch, 10); }
static int processNegative (void) { float* ch[2] = { errorSamples[0], errorSamples[1] }; return plumpifier_process (errorFx, ch, -1); }
static int resetNoHandle (void) { return plumpifier_reset (NULL); }
/* get_state reports an error by its size, 0. */
static int getStateNoHandle (void) { return plumpifier_get_state (NULL, NULL, 0) == 0 ? PLUMPIFIER_ERROR_ARGUMENT : PLUMPIFIER_OK; }
static int setStateNoHandle (void) { return plumpifier_set_state (NULL, "VC2!", 4); }
static int setStateNoData (void) { return plumpifier_set_state (errorFx, NULL, 10); }
/* The data pointer is valid here, so the zero size is the only thing wrong. */
static int setStateEmpty (void) { return plumpifier_set_state (errorFx, "VC2!", 0); }
/* Twelve bytes are enough for the 8-byte header, so the refusal is not for length: the first four
   bytes are not the expected magic. */
static int setStateForeign (void) { return plumpifier_set_state (errorFx, "RIFF----WAVE", 12); }

static void checkErrors (void)
{
    static const struct
    {
        const char* what;
        int (*call) (void);
        /* onThread says where the message must appear: 1 for the rows that pass no instance, read
           through NULL, and 0 for the rows that pass errorFx. */
        int expected, onThread;
    } rows[] = {
        { "set_parameter(NULL, ...)", setNoHandle, PLUMPIFIER_ERROR_ARGUMENT, 1 },
        { "set_parameter(fx, NULL, 1)", setNoId, PLUMPIFIER_ERROR_ARGUMENT, 0 },
        { "set_parameter(fx, \"gain\", 0)", setUnknownId, PLUMPIFIER_ERROR_PARAMETER, 0 },
        { "set_parameter(fx, \"effect\", 101)", setOutOfRange, PLUMPIFIER_ERROR_RANGE, 0 },
        { "get_parameter(NULL, ...)", getNoHandle, PLUMPIFIER_ERROR_ARGUMENT, 1 },
        { "get_parameter(fx, NULL, &v)", getNoId, PLUMPIFIER_ERROR_ARGUMENT, 0 },
        { "get_parameter(fx, \"input\", NULL)", getNoValue, PLUMPIFIER_ERROR_ARGUMENT, 0 },
        { "get_parameter(fx, \"gain\", &v)", getUnknownId, PLUMPIFIER_ERROR_PARAMETER, 0 },
        { "process(NULL, ch, 10)", processNoHandle, PLUMPIFIER_ERROR_ARGUMENT, 1 },
        { "process(fx, NULL, 10)", processNoChannels, PLUMPIFIER_ERROR_ARGUMENT, 0 },
        { "process(fx, {left, NULL}, 10)", processNoSamples, PLUMPIFIER_ERROR_ARGUMENT, 0 },
        { "process(fx, ch, -1)", processNegative, PLUMPIFIER_ERROR_ARGUMENT, 0 },
        { "reset(NULL)", resetNoHandle, PLUMPIFIER_ERROR_ARGUMENT, 1 },
        { "get_state(NULL, ...)", getStateNoHandle, PLUMPIFIER_ERROR_ARGUMENT, 1 },
        { "set_state(NULL, ...)", setStateNoHandle, PLUMPIFIER_ERROR_ARGUMENT, 1 },
        { "set_state(fx, NULL, 10)", setStateNoData, PLUMPIFIER_ERROR_ARGUMENT, 0 },
        { "set_state(fx, blob, 0)", setStateEmpty, PLUMPIFIER_ERROR_ARGUMENT, 0 },
        { "set_state(fx, foreign, 12)", setStateForeign, PLUMPIFIER_ERROR_STATE, 0 },
    };
    errorFx = plumpifier_create (48000.0, 2, 16);
    char stale[200], example[200] = "";
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        /* This leaves an input range message on the instance, and the failed create below leaves
           one on the thread. Even the row that fails with the same range code is about another
           parameter, effect at 101, so its message must differ from the stale one. */
        CHECK (plumpifier_set_parameter (errorFx, "input", 99.0) == PLUMPIFIER_ERROR_RANGE, "the instance's earlier error");
        CHECK (plumpifier_create (0.0, 2, 16) == NULL, "the thread's earlier error");
        /* Copied rather than kept as a pointer, since the row's call may overwrite the text it
           points to. */
        snprintf (stale, sizeof stale, "%s", plumpifier_last_error (rows[i].onThread ? NULL : errorFx));

        const int status = rows[i].call();
        const char* message = plumpifier_last_error (rows[i].onThread ? NULL : errorFx);
        CHECK (status == rows[i].expected, "%s gave %d, not %d", rows[i].what, status, rows[i].expected);
        CHECK (message[0] != 0 && strcmp (message, stale) != 0, "%s left the message \"%s\"", rows[i].what, message);
        /* Row 9, counted from 0, is process with no channel array. The number follows the table's
           order, so inserting a row above it changes which message is printed. */
        if (i == 9)
            snprintf (example, sizeof example, "%s", message);
    }
    /* A success replaces the message too. */
    float* ch[2] = { errorSamples[0], errorSamples[1] };
    /* Leaves an error on the instance first; without it, an empty message after the good call
       would prove nothing. */
    plumpifier_set_parameter (errorFx, "input", 99.0);
    CHECK (plumpifier_process (errorFx, ch, 16) == PLUMPIFIER_OK && plumpifier_last_error (errorFx)[0] == 0, "a success clears the message");
    printf ("errors: %zu failure modes, each with its code and message, e.g. \"%s\"\n", sizeof rows / sizeof rows[0], example);
    plumpifier_destroy (errorFx);
}

/* An empty block, with or without buffers, is a block of nothing: the same output as
 * without it, for a stereo and a six-channel instance. */
static void checkEmptyBlocks (void)
{
    enum { frames = 600 };
    /* The step of 4 makes exactly two passes, with 2 and then 6 channels. */
    for (int channels = 2; channels <= 6; channels += 4)
    {
        static float a[6][frames], b[6][frames];
        float* pa[6];
        float* pb[6];
        float* none[6] = { NULL, NULL, NULL, NULL, NULL, NULL };
        plumpifier_t* with = plumpifier_create (48000.0, channels, 256);
        plumpifier_t* without = plumpifier_create (48000.0, channels, 256);
        for (int c = 0; c < channels; ++c)
        {
            /* Each channel gets its own frequency, so samples landing in the wrong channel would
               change the result. */
            for (int i = 0; i < frames; ++i)
                a[c][i] = b[c][i] = 0.6f * (float) sin (0.01 * (c + 1) * i);
            pa[c] = a[c];
            pb[c] = b[c];
        }
        /* Only one of the twins gets this empty block, before any real one, so anything it started
           or used up would show in the first 300 frames. */
        CHECK (plumpifier_process (with, NULL, 0) == PLUMPIFIER_OK, "an empty first block without buffers");
        plumpifier_process (with, pa, 300);
        plumpifier_process (without, pb, 300);
        /* The change is pending when the three empty blocks arrive. The glide to -6 dB lasts 960
           frames, so the whole second half lies inside it, and an empty block that began or
           advanced it would shift every later gain. */
        plumpifier_set_parameter (with, "output", -6.0);
        plumpifier_set_parameter (without, "output", -6.0);
        CHECK (plumpifier_process (with, NULL, 0) == PLUMPIFIER_OK, "an empty block without buffers");
        CHECK (plumpifier_process (with, none, 0) == PLUMPIFIER_OK, "an empty block of null channels");
        CHECK (plumpifier_process (with, pa, 0) == PLUMPIFIER_OK, "an empty block with buffers");
        for (int c = 0; c < channels; ++c)
        {
            pa[c] = a[c] + 300;
            pb[c] = b[c] + 300;
        }
        plumpifier_process (with, pa, 300);
        plumpifier_process (without, pb, 300);
        /* Compares all six rows byte for byte. In the stereo pass the four unused rows are still
           zero in both arrays, so they always match. */
        CHECK (memcmp (a, b, sizeof a) == 0, "%d channels: empty blocks changed the output", channels);
        plumpifier_destroy (with);
        plumpifier_destroy (without);
    }
    printf ("empty blocks: with and without buffers, 2 and 6 channels, the output unchanged\n");
}

/* A process holding an instance forks: the child makes, uses and destroys instances of
 * its own and the one it inherited, and the parent goes on. A child that hangs is ended
 * by an alarm, and fails. */
static void processed (plumpifier_t* fx, float* out, int frames)
{
    /* One channel pointer only, so the instance must be mono, as configured makes it. The input is
       generated afresh on each call, which makes results from different instances comparable byte
       for byte. */
    float* ch[1] = { out };
    for (int i = 0; i < frames; ++i)
        out[i] = 0.7f * (float) sin (0.02 * i);
    CHECK (plumpifier_process (fx, ch, frames) == PLUMPIFIER_OK, "process: %s", plumpifier_last_error (fx));
}

/* The rate, block size and settings are fixed here because checkFork compares the output of
   several such instances with memcmp. */
static plumpifier_t* configured (void)
{
    plumpifier_t* fx = plumpifier_create (44100.0, 1, 128);
    CHECK (fx != NULL, "create: %s", plumpifier_last_error (NULL));
    plumpifier_set_parameter (fx, "input", 9.0);
    plumpifier_set_parameter (fx, "curve", 25.0);
    return fx;
}

static void checkFork (void)
{
    enum { frames = 1000 };
    static float expected[frames], out[frames];
    plumpifier_t* held = configured();
    /* The reference is the output of a newly made instance. Any later run must come from a new
       instance or follow a reset, or it would start from what earlier blocks left behind. */
    processed (held, expected, frames);

    /* Empties the stdio buffers, so that the child does not start with a copy of the parent's
       pending output. */
    fflush (NULL);
    const pid_t child = fork();
    if (child == 0)
    {
        /* The child inherits the count of earlier failures, so only an increase from here on makes
           it exit with 1. */
        const int before = failures;
        /* If a library call hangs, SIGALRM ends the child after 20 seconds, and the waitpid below
           returns instead of blocking for good. */
        alarm (20);
        plumpifier_t* own = configured();
        processed (own, out, frames);
        CHECK (memcmp (out, expected, sizeof out) == 0, "the child's instance sounds as the parent's");
        plumpifier_destroy (own);
        CHECK (plumpifier_reset (held) == PLUMPIFIER_OK, "the inherited instance");
        processed (held, out, frames);
        CHECK (memcmp (out, expected, sizeof out) == 0, "the inherited instance sounds as before");
        /* This destroys the child's copy only. The parent's memory is separate, and it goes on
           using held below. */
        plumpifier_destroy (held);
        /* With every instance gone, the child still makes new ones. */
        own = configured();
        processed (own, out, frames);
        CHECK (memcmp (out, expected, sizeof out) == 0, "a later instance in the child");
        plumpifier_destroy (own);
        /* Leaves at once, without returning into the parent's remaining checks or running its exit
           handlers. The failure messages are already out, since stderr is unbuffered. */
        _exit (failures == before ? 0 : 1);
    }
    CHECK (child > 0, "fork");
    int status = 0;
    CHECK (waitpid (child, &status, 0) == child, "waitpid");
    CHECK (WIFEXITED (status) && WEXITSTATUS (status) == 0, "the forked child %s %d", WIFSIGNALED (status) ? "was ended by signal (an alarm: a deadlock)" : "exited with",
           WIFSIGNALED (status) ? WTERMSIG (status) : WEXITSTATUS (status));

    plumpifier_t* later = configured();
    processed (later, out, frames);
    CHECK (memcmp (out, expected, sizeof out) == 0, "the parent after the fork");
    plumpifier_destroy (later);
    /* held has already processed a run, so it must be reset before its output can match the
       reference again. */
    plumpifier_reset (held);
    processed (held, out, frames);
    CHECK (memcmp (out, expected, sizeof out) == 0, "the parent's instance after the fork");
    plumpifier_destroy (held);
    printf ("fork: the child made, used and destroyed instances (and the inherited one); the parent went on\n");
}

/* The voluntary context switches of every thread but this one: each is a thread going
 * to sleep, so between two readings it counts their wake-ups. */
static long otherThreadsSleeps (void)
{
    long total = 0;
    char path[300], line[200];
    /* The directory has one entry per thread on Linux. Where it cannot be opened the result is -1,
       which checkIdle counts as a failure rather than as no wake-ups. */
    DIR* tasks = opendir ("/proc/self/task");
    if (tasks == NULL)
        return -1;
    for (struct dirent* task; (task = readdir (tasks)) != NULL;)
    {
        /* The main thread's id equals the process id, so this skips the caller only when the
           function is called from the main thread, as checkIdle does. */
        if (task->d_name[0] == '.' || atol (task->d_name) == (long) getpid())
            continue;
        snprintf (path, sizeof path, "/proc/self/task/%s/status", task->d_name);
        FILE* status = fopen (path, "r");
        /* A thread can end between the listing and the open, so a null file is passed over. The 24
           characters compared are the whole label with its colon, and the nonvoluntary line begins
           differently and does not match. */
        while (status != NULL && fgets (line, sizeof line, status) != NULL)
            if (strncmp (line, "voluntary_ctxt_switches:", 24) == 0)
                total += atol (line + 24);
        if (status != NULL)
            fclose (status);
    }
    closedir (tasks);
    return total;
}

/* An idle instance costs nothing: the library runs no thread of its own, so over a second
 * in which nothing is asked of it nothing of the library's wakes at all. Counted, not
 * timed, so a busy machine does not change it. */
static void checkIdle (void)
{
    enum { frames = 512 };
    static float out[frames];
    plumpifier_t* fx = configured();
    /* Processing first gives the library the chance to start any thread it would use, so such a
       thread would already be there for the first reading. */
    processed (fx, out, frames);
    const struct timespec second = { 1, 0 };
    const long before = otherThreadsSleeps();
    nanosleep (&second, NULL);
    const long wakeUps = otherThreadsSleeps() - before;
    /* Without the before >= 0 part, two failed readings of -1 would subtract to 0 and pass. The
       sleep of this thread itself is not in the count. */
    CHECK (before >= 0 && wakeUps == 0, "an idle second woke the library's threads %ld times", wakeUps);
    printf ("idle: %ld wake-ups in a second\n", wakeUps);
    plumpifier_destroy (fx);
}

int main (int argc, char** argv)
{
    printf ("libplumpifier %s\n", plumpifier_version());
    /* The expected version is optional; when the first argument gives it, the library's own answer
       must match it exactly. */
    if (argc > 1)
        CHECK (strcmp (plumpifier_version(), argv[1]) == 0, "version %s, not %s", plumpifier_version(), argv[1]);
    checkCreate();
    checkParameters();
    checkParameterInfo();
    checkProcess();
    checkState();
    checkErrors();
    checkEmptyBlocks();
    checkIdle();
    checkFork();
    /* Destroying NULL must do nothing. It returns no status to check, so a failure here would show
       as a crash before the final line is printed. */
    plumpifier_destroy (NULL);
    if (failures == 0)
        printf ("all checks passed\n");
    else
        printf ("%d checks failed\n", failures);
    /* The count itself is not returned, because an exit status keeps only its low 8 bits and 256
       failures would look like success. */
    return failures == 0 ? 0 : 1;
}
