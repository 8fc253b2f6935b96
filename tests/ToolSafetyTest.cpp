// The tool loses nothing and invents nothing: hostile inputs, links, full disks and
// interrupts, each checked on real files.

#include "ToolHelpers.h"

#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <functional>
#include <map>
#if ! JUCE_WINDOWS
 #include <spawn.h>
 #include <sys/stat.h>
 #include <sys/statvfs.h>
 #include <sys/wait.h>
 #include <unistd.h>
#endif

using namespace test;

namespace
{
// A WAV header written by hand, so the fields other writers get wrong can be set.
juce::MemoryBlock wavBytes (int tag, int channels, juce::uint32 rate, int bits, juce::uint32 dataSizeField, const juce::MemoryBlock& payload)
{
    // The header comes to 44 bytes, and the RIFF size counts all but the first 8, so it is 36 plus
    // the payload. That size is taken from the payload really written, while the data chunk's size
    // is whatever the caller passes; a lie about the length sits in that one field.
    juce::MemoryOutputStream out;
    // Whole bytes only, so 12 bits in one channel give 12 / 8 = 1 although the samples lie in
    // 16-bit words. The row for twelve.wav expects its 9600 bytes to read as 4800 frames all the
    // same.
    const int blockAlign = channels * bits / 8;
    out.write ("RIFF", 4);
    out.writeInt (static_cast<int> (36 + payload.getSize()));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (static_cast<short> (tag));
    out.writeShort (static_cast<short> (channels));
    out.writeInt (static_cast<int> (rate));
    out.writeInt (static_cast<int> (rate) * blockAlign);
    out.writeShort (static_cast<short> (blockAlign));
    out.writeShort (static_cast<short> (bits));
    out.write ("data", 4);
    out.writeInt (static_cast<int> (dataSizeField));
    out << payload;
    return out.getMemoryBlock();
}

// Interleaved little-endian 16-bit samples of a sine peaking at 8000, each channel one radian
// ahead of the one before, so the channels differ. A stereo frame takes 4 bytes: 4800 frames make
// 19200 bytes.
juce::MemoryBlock pcm16 (int channels, int frames)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
            out.writeShort (static_cast<short> (8000.0 * std::sin (0.05 * i + ch)));
    return out.getMemoryBlock();
}

juce::AudioBuffer<float> quietNoise (int channels, int frames, juce::int64 seed)
{
    auto audio = noise (channels, frames, seed);
    audio.applyGain (0.5f); // inside full scale, so integer formats need not clip it
    return audio;
}

// Returns void because the ASSERT macros need that. A failed assertion leaves this helper only:
// the test is marked as failed and its body runs on.
void writeBytes (const juce::File& file, const void* data, size_t size)
{
    ASSERT_TRUE (file.replaceWithData (data, size)) << file.getFullPathName();
}

// Every entry under a folder (links not followed) with its size and a hash of its bytes.
std::map<std::string, std::string> snapshot (const juce::File& folder)
{
    // The map is keyed by relative path, so two snapshots can be compared whole with ==. Folders,
    // links and other entries that are not regular files are listed with empty content, and only
    // their presence counts.
    std::map<std::string, std::string> entries;
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
    {
        // Separators become / on every platform, so that a key such as new/in.wav matches the
        // output names written in the test tables.
        const auto name = entry.getRelativePathFrom (folder).replaceCharacter ('\\', '/').toStdString();
        std::string content;
#if JUCE_WINDOWS
        const bool regular = entry.existsAsFile();
#else
        // lstat describes a link itself and not its target, so a symbolic link is not taken for a
        // regular file. The check comes before any read because opening a FIFO that has no writer
        // would block the test for good.
        struct stat info
        {
        };
        const bool regular = ::lstat (entry.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode); // not the FIFO
#endif
        if (regular)
        {
            juce::MemoryBlock bytes;
            entry.loadFileAsData (bytes);
            // std::hash promises equal results only within one run of a program, which is enough
            // here: both snapshots of a comparison are made by the same process and none is
            // stored.
            content = std::to_string (bytes.getSize()) + ":"
                + std::to_string (std::hash<std::string> {}(std::string (static_cast<const char*> (bytes.getData()), bytes.getSize())));
        }
        entries[name] = content;
    }
    return entries;
}

// Waits up to 30 s until a temporary output matching the pattern has bytes in it.
bool waitUntilWriting (const juce::File& folder, const char* pattern)
{
    // 3000 rounds of 10 ms make the 30 s. Asking for a size above zero, not mere existence, means
    // that the caller acts when output has really been written and there is something to clean up.
    for (int i = 0; i < 3000; ++i)
    {
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, pattern))
            if (f.getSize() > 0)
                return true;
        juce::Thread::sleep (10);
    }
    return false;
}

// The length is the one the framework's reader reports; the samples are not compared here. A file
// that no format accepts gives -1, which fails both the exact frame counts and the "more than 0"
// range that callers check.
juce::int64 framesIn (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // By content, as ".wave" is not an extension the framework knows.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::make_unique<juce::FileInputStream> (file)));
    return reader != nullptr ? reader->lengthInSamples : -1;
}
} // namespace

// Table driven: the input files are made first, then each row runs the tool once in the scratch
// folder and compares snapshots of the folder from before and after. A new case needs its input
// made above the table and a row that names the exit code, the message and the one output it may
// leave.
TEST (ToolSafety, HostileInputsAndConditions)
{
    ScratchFolder dir;
    const auto at = [&] (const char* name) { return dir / name; };
    const auto tone = pcm16 (2, 4800);

    // The honest file: its data size is the payload's 19200 bytes. The files that follow vary one
    // thing at a time from it, and it is also the input that several rows try to overwrite under
    // another name.
    const auto inWav = wavBytes (1, 2, 48000, 16, static_cast<juce::uint32> (tone.getSize()), tone);
    writeBytes (at ("in.wav"), inWav.getData(), inWav.getSize());
    writeBytes (at ("-dash.wav"), inWav.getData(), inWav.getSize());
    // All three hold the same 4800 frames and lie about the size only. The last one doubles it:
    // 38400 bytes at 4 bytes a frame are the 9600 frames its row expects the warning to name.
    for (const auto& [name, size] : { std::pair<const char*, juce::uint32> { "pipe-ffmpeg.wav", 0xffffffffu },
                                      { "pipe-sox.wav", 0x7ffff000u },
                                      { "short.wav", static_cast<juce::uint32> (tone.getSize() * 2) } })
    {
        const auto bytes = wavBytes (1, 2, 48000, 16, size, tone);
        writeBytes (at (name), bytes.getData(), bytes.getSize());
    }
    // 9600 zero bytes, shared by the mono files below: 4800 frames when samples take two bytes,
    // 9600 frames in the A-law file, where each takes one. Format tag 1 is integer PCM, 3 is float
    // and 6 is A-law.
    juce::MemoryBlock raw (4800 * 2, true);
    for (const auto& [name, tag, bits, rate] : { std::tuple<const char*, int, int, juce::uint32> { "twelve.wav", 1, 12, 48000 },
                                                 { "float16.wav", 3, 16, 48000 },
                                                 { "alaw.wav", 6, 8, 48000 },
                                                 { "five-hz.wav", 1, 16, 5 } })
    {
        const auto bytes = wavBytes (tag, 1, rate, bits, static_cast<juce::uint32> (raw.getSize()), raw);
        writeBytes (at (name), bytes.getData(), bytes.getSize());
    }
    // OggS is the mark an Ogg page starts with. The row for this file expects the error to speak
    // of Ogg, which shows that the content decides the format and not the extension.
    at ("ogg.wav").replaceWithText ("OggS and then nothing that is audio");
    {
        // A LIST after the audio whose one entry claims 0xFFFFFFF3 bytes: libsndfile's count
        // of the list's bytes wraps on it and never ends.
        auto bytes = wavBytes (1, 2, 48000, 16, static_cast<juce::uint32> (tone.getSize()), tone);
        juce::MemoryOutputStream list;
        list.write ("LIST", 4);
        // The list's own size is truthful: 4 bytes of INFO, 4 of the entry's name, 4 of its size
        // and 8 of text make 20. Only the size of the entry inside it is false.
        list.writeInt (20);
        list.write ("INFOIXYZ", 8);
        list.writeInt (static_cast<int> (0xfffffff3u));
        list.write ("abcdefgh", 8);
        bytes.append (list.getData(), list.getDataSize());
        // The second 32-bit word is the RIFF size. It grows by the 28 bytes appended (8 of chunk
        // header and 20 of body), so the entry's size stays the only thing wrong with the file.
        // The sum is done on a native word, which fits the file's byte order on a little-endian
        // machine.
        static_cast<juce::uint32*> (bytes.getData())[1] += static_cast<juce::uint32> (list.getDataSize());
        writeBytes (at ("list-loop.wav"), bytes.getData(), bytes.getSize());

        // The same in an RF64 whose ds64 chunk declares 35 bytes and holds 28, the library
        // reading on at the next chunk after the 28 (found by the audio fuzzer).
        static constexpr unsigned char rf64[] = {
            'R',  'F',  '6',  '4',  0xff, 0xff, 0xff, 0xff, 'W',  'A',  'V',  'E',  'd',  's',  '6',  '4',  0x23, 0,    0,    0,    0xea, 2,    0,
            0,    0,    0,    0,    0,    0x80, 2,    0,    0,    0,    0,    0,    0,    0xa0, 0,    0,    0,    0,    0,    0,    0,    0,    0,
            0,    0,    'f',  'm',  't',  ' ',  0x10, 0,    0,    0,    1,    0,    0,    0x1f, 0,    2,    0x40, 0x20, 0,    0x7d, 0,    0,    4,
            0,    0x10, 0,    'L',  'I',  'S',  'T',  0x1a, 0,    0,    0,    'I',  'N',  'F',  'O',  'I',  'S',  0xbf, 0xab, 0xf3, 0xff, 0xff, 0xff,
            0xb3, 0x9e, 0x76, 0x66, 0x35, 0xfb, 5,    5,    0xa7, 0xed, 0xdd, 0xe9, 0x27, 0xe2, 0x6b, 0xd2, 0x62, 0xe8, 0xe6, 0xe3, 0x65, 0xd5, 0x24,
            0xc0, 0x4a, 0xdc, 0xb9, 0xc8, 0x83, 0xe8, 0x2c, 0xf3, 0xd2, 0xb8, 0xe9, 0x78, 0xe7, 0xda, 0xdb, 0x50, 7,
        };
        writeBytes (at ("list-loop.rf64"), rf64, sizeof (rf64));
    }

    juce::FlacAudioFormat flac;
    // The source of all the damaged FLAC files below. Its 20000 frames are the number that the
    // expected messages and frame counts in the table come back to.
    writeAudio (at ("whole.flac"), flac, quietNoise (2, 20000, 7), 44100.0, 24);
    juce::MemoryBlock flacBytes;
    at ("whole.flac").loadFileAsData (flacBytes);
    // The first 60 % of the bytes, beginning with the intact header that still promises 20000
    // frames. How many frames survive depends on the encoder, so the row asks only for some, and
    // fewer than 20000.
    writeBytes (at ("cut.flac"), flacBytes.getData(), flacBytes.getSize() * 6 / 10);
    {
        // The stream's header promising 2^36 - 1 frames (its 36-bit field full), and a
        // damaged payload in the last frame, every byte of it present.
        juce::MemoryBlock huge (flacBytes), lastFrame (flacBytes);
        // The stream information's body starts after the 4-byte fLaC mark and a 4-byte block
        // header. In it, 10 bytes of block and frame sizes and then 28 bits of rate, channels and
        // depth precede the frame count, which therefore starts in the low half of byte 13.
        auto* info = static_cast<unsigned char*> (huge.getData()) + 8 + 13;
        // Setting only the low four bits keeps the sample depth, part of which shares this byte.
        // These 4 bits and the next 4 bytes are the 36 bits of the count, which gives the
        // 68719476735 that the row expects.
        info[0] |= 0x0f;
        info[1] = info[2] = info[3] = info[4] = 0xff;
        writeBytes (at ("huge.flac"), huge.getData(), huge.getSize());
        // One flipped bit is enough, since a FLAC frame ends in a checksum over its bytes. The
        // file's length and header stay right, so only decoding to the very end can show the
        // damage.
        static_cast<char*> (lastFrame.getData())[lastFrame.getSize() - 60] ^= 0x10;
        writeBytes (at ("last-frame.flac"), lastFrame.getData(), lastFrame.getSize());
    }
    // This changes the block in place, so the cut, huge and last-frame files have to be made from
    // it before this line.
    static_cast<char*> (flacBytes.getData())[flacBytes.getSize() / 2] ^= 0x5a;
    writeBytes (at ("damaged.flac"), flacBytes.getData(), flacBytes.getSize());
    // Kept under a name beyond ASCII: it reaches the system as the system holds names.
    ASSERT_TRUE (at ("whole.flac").moveFileTo (dir.folder.getChildFile (juce::String::fromUTF8 ("caf\u00e9.flac"))));

    juce::AiffAudioFormat aiff;
    writeAudio (at ("aiff-content.aifc"), aiff, quietNoise (1, 4800, 8), 48000.0, 16);
    auto withNaN = quietNoise (1, 4800, 9);
    // Three samples, the number that the row for nan.wav expects in the warning.
    for (int i : { 10, 20, 30 })
        withNaN.setSample (0, i, std::numeric_limits<float>::quiet_NaN());
    writeWav (at ("nan.wav"), withNaN, 48000.0);

    // 5 MiB of zeros under a preset's extension. The row expects a refusal on account of the size,
    // not a complaint about the content.
    juce::MemoryBlock big (5 * 1024 * 1024, true);
    writeBytes (at ("big.plumpifier"), big.getData(), big.getSize());
    at ("folder").createDirectory();
#if JUCE_WINDOWS
    // A second name for the same file, not a copy: writing to hard.wav would destroy in.wav.
    // Comparing path strings cannot reveal that, so the row requires the tool to recognise the
    // file itself.
    ASSERT_TRUE (CreateHardLinkW (at ("hard.wav").getFullPathName().toWideCharPointer(), at ("in.wav").getFullPathName().toWideCharPointer(), nullptr));
#else
    // Nothing ever writes to this FIFO, so a tool that simply opened it for reading would hang.
    // The row expects it to be refused by its kind.
    ASSERT_EQ (::mkfifo (at ("fifo").getFullPathName().toRawUTF8(), 0600), 0);
    // The link points to the folder that holds it, so link/in.wav is in.wav by another path.
    // Following it while listing the folder would lead round in circles, which is one reason why
    // the snapshot does not follow links.
    ASSERT_EQ (::symlink (".", at ("link").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::link (at ("in.wav").getFullPathName().toRawUTF8(), at ("hard.wav").getFullPathName().toRawUTF8()), 0);
#endif

    // One run of the tool and all it may leave behind. The names in args are relative and are
    // resolved in the scratch folder, where the tool is started.
    struct Row
    {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* message; // part of what the tool prints; "" for anything
        const char* output;  // the one new file, complete; nullptr for none
        juce::int64 frames;  // its frames; -1 for "some, fewer than the header's 20000"
    };
    // In this table exit code 2 goes with requests that contradict themselves, such as an output
    // that is also an input or several inputs for one file name. Code 1 goes with files that
    // cannot be read or found and with a missing output folder. Code 0 may still come with a
    // warning, as for headers that promise too much.
    const Row rows[] = {
        { "pipe placeholder 0xFFFFFFFF", { "render", "pipe-ffmpeg.wav", "-o", "r1.wav" }, 0, "", "r1.wav", 4800 },
        { "pipe placeholder 0x7FFFF000", { "render", "pipe-sox.wav", "-o", "r2.wav" }, 0, "", "r2.wav", 4800 },
        { "header promises more",
          { "render", "short.wav", "-o", "r3.wav" },
          0,
          "short.wav: the header promises 9600 frames but the file holds 4800",
          "r3.wav",
          4800 },
        { "FLAC cut short", { "render", "cut.flac", "-o", "r4.wav" }, 0, "cut.flac: the header promises 20000 frames but the file holds", "r4.wav", -1 },
        { "FLAC damaged mid-stream", { "render", "damaged.flac", "-o", "r5.wav" }, 1, "damaged.flac: FLAC decoding error", nullptr, 0 },
        { "FLAC damaged in its last frame",
          { "render", "last-frame.flac", "-o", "r5b.wav" },
          1,
          "last-frame.flac: FLAC decoding error at the end",
          nullptr,
          0 },
        { "FLAC promising 2^36 frames, aimed at a loudness",
          { "render", "huge.flac", "-o", "r5c.wav", "--match-loudness" },
          0,
          "huge.flac: the header promises 68719476735 frames but the file holds 20000",
          "r5c.wav",
          20000 },
        { "12-bit WAV, in 16-bit words", { "render", "twelve.wav", "-o", "r6.wav" }, 0, "", "r6.wav", 4800 },
        { "float tag with 16 bits", { "render", "float16.wav", "-o", "r7.wav" }, 1, "float16.wav: not a readable WAV file", nullptr, 0 },
        { "A-law WAV", { "render", "alaw.wav", "-o", "r8.wav" }, 0, "", "r8.wav", 9600 },
        { "LIST entry wrapping the library's count",
          { "render", "list-loop.wav", "-o", "r9a.wav" },
          1,
          "list-loop.wav: not a readable WAV file (an entry of its LIST chunk runs past the chunk's end)",
          nullptr,
          0 },
        { "the same behind an RF64's odd ds64",
          { "render", "list-loop.rf64", "-o", "r9b.wav" },
          1,
          "list-loop.rf64: not a readable RF64 file (an entry of its LIST chunk runs past the chunk's end)",
          nullptr,
          0 },
        { "Ogg named .wav", { "render", "ogg.wav", "-o", "r9.wav" }, 1, "ogg.wav: not a readable Ogg Vorbis or Opus file", nullptr, 0 },
        { "AIFF named .aifc", { "render", "aiff-content.aifc", "-o", "r10.wav" }, 0, "", "r10.wav", 4800 },
        { ".wave output", { "render", "in.wav", "-o", "r11.wave" }, 0, "", "r11.wave", 4800 },
        { "non-finite samples", { "render", "nan.wav", "-o", "r12.wav" }, 0, "nan.wav: 3 non-finite samples (NaN or infinity) in the input", "r12.wav", 4800 },
        { "absurd sample rate", { "render", "five-hz.wav", "-o", "r13.wav" }, 1, "five-hz.wav: sample rate 5 Hz is not rendered", nullptr, 0 },
#if JUCE_WINDOWS
        { "input under another case", { "render", "in.wav", "-o", "IN.WAV", "--force" }, 2, "is also an input", nullptr, 0 },
#else
        { "device as preset", { "preset", "show", "/dev/zero" }, 1, "/dev/zero: not a regular file", nullptr, 0 },
        { "device as render preset", { "render", "in.wav", "-o", "r15.wav", "--preset", "/dev/zero" }, 1, "/dev/zero: not a regular file", nullptr, 0 },
        { "FIFO as input", { "render", "fifo", "-o", "r16.wav" }, 1, "fifo: not a regular file", nullptr, 0 },
        { "input through a linked folder", { "render", "in.wav", "-o", "link/in.wav", "--force" }, 2, "is also an input", nullptr, 0 },
#endif
        { "folder as input", { "render", "folder", "-o", "r17.wav" }, 1, "folder: is a folder", nullptr, 0 },
        { "oversized preset", { "preset", "show", "big.plumpifier" }, 1, "big.plumpifier: larger than any preset", nullptr, 0 },
        { "input through a hard link", { "render", "in.wav", "-o", "hard.wav", "--force" }, 2, "is also an input", nullptr, 0 },
        { "-- ends the options", { "render", "-o", "r21.wav", "--", "-dash.wav" }, 0, "", "r21.wav", 4800 },
        { "an option after -- is a name", { "render", "in.wav", "-o", "r22/", "--", "--clip" }, 1, "--clip: no such file", nullptr, 0 },
        { "trailing / is a folder", { "render", "in.wav", "-o", "new/" }, 0, "", "new/in.wav", 4800 },
        { "several inputs to a file name", { "render", "in.wav", "short.wav", "-o", "many.wav" }, 2, "must be a folder", nullptr, 0 },
        { "missing output folder", { "render", "in.wav", "-o", "nowhere/r25.wav" }, 1, "does not exist", nullptr, 0 },
        { "names beyond ASCII", { "render", "caf\u00e9.flac", "-o", "r26-\u00e9t\u00e9.wav" }, 0, "", "r26-\u00e9t\u00e9.wav", 20000 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Taken afresh for each row, since a row can leave a folder behind: new/ stays after its
        // file is deleted and must count as already there for the rows that follow.
        const auto before = snapshot (dir.folder);
        const auto run = runToolIn (dir.folder, row.args);
        EXPECT_EQ (run.exitCode, row.exitCode) << run.output;
        EXPECT_NE (run.output.find (row.message), std::string::npos) << run.output;
        // A failing run has to explain itself in exactly one line. Successful runs are not held to
        // this, as they may print warnings as well.
        if (row.exitCode != 0)
        {
            EXPECT_EQ (std::count (run.output.begin(), run.output.end(), '\n'), 1) << "one line: " << run.output;
        }

        // Everything that was there is byte for byte as it was; the only new entries are
        // the output and the folder it was asked into.
        auto after = snapshot (dir.folder);
        // Each entry known from before is compared and then struck off, which leaves only the new
        // ones in after. For a regular file that has vanished, the lookup yields an empty string;
        // that differs from any recorded size and hash, so the loss is reported as a change.
        for (const auto& [name, content] : before)
        {
            EXPECT_EQ (after[name], content) << name << " changed";
            after.erase (name);
        }
        if (row.output != nullptr)
        {
            const auto output = juce::String::fromUTF8 (row.output);
            ASSERT_EQ (after.count (output.toStdString()), 1u) << run.output;
            after.erase (output.toStdString());
            // For new/in.wav this strikes off new, the folder the tool had to create for its
            // output.
            if (output.contains ("/"))
                after.erase (output.upToFirstOccurrenceOf ("/", false, false).toStdString());
            const auto frames = framesIn (dir.folder.getChildFile (output));
            // A count of zero or more must match exactly. The negative marker is for the cut FLAC
            // alone, where any number strictly between 0 and 20000 will do; an unreadable output
            // gives -1 from framesIn and fails here too.
            if (row.frames >= 0)
            {
                EXPECT_EQ (frames, row.frames);
            }
            else
            {
                EXPECT_TRUE (frames > 0 && frames < 20000) << frames;
            }
            // The output goes before the next row starts, so rows do not see each other's results.
            dir.folder.getChildFile (output).deleteFile();
        }
        // Whatever is still listed was neither there before nor asked for, for example a temporary
        // file that was not removed.
        for (const auto& [name, content] : after)
            ADD_FAILURE() << "left behind: " << name;
    }
}

#if JUCE_WINDOWS
// Ctrl+C in the tool's console mid-render: exit 130 and the folder exactly as before
// (the temporary file is still open while the handler removes it).
TEST (ToolSafety, ConsoleInterruptLeavesNothingBehind)
{
    ScratchFolder dir;
    // Twenty seconds of audio, rendered with --block 1 below, give the test time to see the output
    // begin and to interrupt it before it is complete.
    juce::AudioBuffer<float> silence (1, 48000 * 20);
    silence.clear();
    writeWav (dir / "long.wav", silence, 48000.0);
    const auto out = dir / "out.wav";
    // The output exists beforehand and the command says --force, so a finished render would
    // replace this text. Finding it unchanged proves that the interrupted run never touched the
    // target.
    out.replaceWithText ("an earlier render");
    const auto before = snapshot (dir.folder);

    auto command = juce::String (PLUMPIFIER_TOOL).quoted() + " render " + (dir / "long.wav").getFullPathName().quoted() + " -o "
        + out.getFullPathName().quoted() + " --force --block 1 -q";
    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION process {};
    // CreateProcessW may write into the command line it is given, so it gets the buffer of a
    // string of its own and not a constant.
    std::wstring line = command.toWideCharPointer();
    // A console of its own, which this test joins to send the event (a test runner may have none).
    ASSERT_TRUE (CreateProcessW (nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &process));

    // Not an assertion that ends the test: the process is already running and must still be
    // stopped and waited for below.
    EXPECT_TRUE (waitUntilWriting (dir.folder, ".out.wav.*")) << "the render never started writing";
    // A process can be attached to one console only, so the test has to leave its own before it
    // can join the tool's.
    FreeConsole();
    const bool attached = AttachConsole (process.dwProcessId);
    // This comes after the tool was started on purpose: ignoring Ctrl+C is inherited by child
    // processes, and a tool started later would ignore the very event being tested.
    SetConsoleCtrlHandler (nullptr, TRUE); // the event reaches every process on the console: not for this test
    // Group 0 addresses every process that shares the console, which is why the test shields
    // itself first.
    const bool sent = attached && GenerateConsoleCtrlEvent (CTRL_C_EVENT, 0);
    const auto ended = WaitForSingleObject (process.hProcess, 60000);
    FreeConsole();
    // If the event could not be sent the tool would go on rendering, so it is ended by force. The
    // assertions come only after this, as they leave the test at once.
    if (! sent)
        TerminateProcess (process.hProcess, 1);
    ASSERT_TRUE (attached) << GetLastError();
    ASSERT_TRUE (sent) << GetLastError();
    ASSERT_EQ (ended, WAIT_OBJECT_0);
    DWORD exitCode = 0;
    GetExitCodeProcess (process.hProcess, &exitCode);
    CloseHandle (process.hThread);
    CloseHandle (process.hProcess);
    // 128 + 2, the status that the POSIX version of this test expects after SIGINT.
    EXPECT_EQ (exitCode, 130u);
    EXPECT_EQ (snapshot (dir.folder), before) << "only what was there before is there";
}
#endif

// Formats are read exactly as the framework reads them, so a render equals the processor
// fed with the framework's own decoding, bit for bit.
TEST (ToolSafety, EveryFormatReadsAsTheFrameworkReads)
{
    ScratchFolder dir;
    juce::FlacAudioFormat flac;
    juce::AiffAudioFormat aiff;
    juce::WavAudioFormat wav;
    struct Case
    {
        const char* name;
        juce::AudioFormat* format;
        int bits;
        int channels;
    };
    // Between them the cases cover 8, 16 and 24 bits, one and two channels and three containers.
    // The depth also serves as the seed of the noise.
    const Case cases[] = { { "in16.flac", &flac, 16, 2 }, { "in24.flac", &flac, 24, 1 }, { "in16.aiff", &aiff, 16, 2 },
                           { "in24.aiff", &aiff, 24, 1 }, { "in8.wav", &wav, 8, 1 },     { "in24.wav", &wav, 24, 2 } };
    // These must agree with the options passed to the tool below: input 3, effect 80, curve 30,
    // output -2 and clipping on. Change one side and the other has to follow.
    const Settings settings { 3.0f, 80.0f, 30.0f, -2.0f, true };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // 20011 frames do not divide into blocks of 512: 39 blocks cover 19968 and the last holds
        // 43. The end of the file therefore goes through a partly filled block.
        writeAudio (dir / c.name, *c.format, quietNoise (c.channels, 20011, c.bits), 44100.0, c.bits);
        const auto out = dir / "out.wav";
        const auto run = runTool ({ "render", (dir / c.name).getFullPathName(), "-o", out.getFullPathName(), "--input", "3", "--effect", "80", "--curve", "30",
                                    "--output", "-2", "--clip", "--force" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        // The expected result starts from the encoded file as read back, not from the noise in
        // memory. Rounding to the format's depth is thus the same on both sides, and an exact
        // comparison is fair.
        const auto expected = processDirectly (readAudio (dir / c.name), 44100.0, 512, settings);
        const auto rendered = readAudio (out);
        ASSERT_EQ (rendered.getNumSamples(), 20011);
        ASSERT_EQ (rendered.getNumChannels(), c.channels);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < 20011; ++i)
                ASSERT_TRUE (sameBits (rendered.getSample (ch, i), expected.getSample (ch, i))) << ch << ":" << i;
    }
}

// POSIX only: a mounted tmpfs and signals.
#if ! JUCE_WINDOWS
namespace
{
// Inside single quotes the shell takes everything literally except the quote itself. Each one
// becomes '\'', which closes the string, adds an escaped quote and opens it again: it's turns into
// 'it'\''s'.
std::string shellQuoted (const juce::String& text)
{
    return "'" + text.replace ("'", "'\\''").toStdString() + "'";
}
} // namespace

// A real full file system: a small tmpfs filled to leave a few pages. Every write either
// completes or fails with the reason, the earlier file byte for byte as it was.
TEST (ToolSafety, FullDiskLosesNothing)
{
    ScratchFolder dir;
    const auto mountPoint = dir / "disk";
    mountPoint.createDirectory();
    // Errors are sent to the standard output so that the reason for a failed mount can appear in
    // the skip message.
    const auto mount = runShell ("mount -t tmpfs -o size=1m,mode=0755 plumpifier-test " + shellQuoted (mountPoint.getFullPathName()) + " 2>&1");
    if (mount.exitCode != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root and mount rights): " << mount.output;
    // Unmounts however the test ends, including through an assertion that returns early. It is
    // declared after the scratch folder and so is destroyed before it, which frees the mount point
    // before the folder goes.
    struct Unmount
    {
        juce::File point;
        ~Unmount() { runShell ("umount " + shellQuoted (point.getFullPathName())); }
    } unmount { mountPoint };

    // The input lies in the scratch folder, outside the small disk, so it takes none of the space
    // being measured. Its 96000 samples could not fit as WAV even at one byte each, for 12 free
    // pages are 49152 bytes.
    writeWav (dir / "in.wav", quietNoise (2, 48000, 3), 48000.0);
    const auto in = (dir / "in.wav").getFullPathName().toStdString();
    struct Command
    {
        const char* output;
        std::vector<std::string> args;
    };
    const Command commands[] = {
        { "out.wav", { "render", in, "-o", "out.wav" } },   { "out.flac", { "render", in, "-o", "out.flac" } },
        { "out.aiff", { "render", in, "-o", "out.aiff" } }, { "out.plumpifier", { "preset", "save", "out.plumpifier", "--effect", "70" } },
        { "out.png", { "curve", "-o", "out.png" } },        { "window.png", { "snapshot", "-o", "window.png" } },
    };

    const auto disk = mountPoint.getFullPathName();
    const auto filler = mountPoint.getChildFile ("filler");
    for (const auto& command : commands)
        for (const int freePages : { 0, 1, 3, 12 })
        {
            SCOPED_TRACE (std::string (command.output) + ", " + std::to_string (freePages) + " pages free");
            const auto target = mountPoint.getChildFile (command.output);
            // The earlier file is written before the free space is measured, so the pages it takes
            // are already accounted for. The old filler must also go first, or the measurement
            // would show a disk that is still full.
            target.replaceWithText ("an earlier good file");
            filler.deleteFile();
            struct statvfs fs
            {
            };
            ASSERT_EQ (::statvfs (disk.toRawUTF8(), &fs), 0);
            const auto available = static_cast<juce::int64> (fs.f_bavail) * static_cast<juce::int64> (fs.f_frsize);
            // The filler takes all that is available except the pages to be left. With 255 pages
            // available and 3 to stay free, it gets 1044480 - 12288 = 1032192 bytes. The lower
            // bound of 0 keeps the size from going negative when less is available than should
            // stay free.
            const auto fill = std::max<juce::int64> (0, available - freePages * 4096);
            ASSERT_TRUE (filler.replaceWithData (juce::MemoryBlock (static_cast<size_t> (fill), true).getData(), static_cast<size_t> (fill)));

            auto args = command.args;
            args.push_back ("--force");
            const auto run = runToolIn (mountPoint, args);
            // Either outcome is accepted, because whether an output fits depends on its size and
            // on the pages left. What is not accepted is success with an incomplete file, or
            // failure with a changed one.
            if (run.exitCode == 0)
            {
                // It fitted: then it is complete.
                juce::MemoryBlock bytes;
                target.loadFileAsData (bytes);
                EXPECT_NE (bytes.toString(), "an earlier good file");
                if (target.hasFileExtension ("wav;flac;aiff"))
                {
                    EXPECT_EQ (framesIn (target), 48000);
                }
                else if (target.hasFileExtension ("png"))
                {
                    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (target).isValid());
                }
                else
                {
                    // The exact size of the preset saved by this command, so that a truncated file
                    // is noticed. It has to be updated whenever the saved form changes in length.
                    EXPECT_EQ (bytes.getSize(), 230u);
                }
            }
            else
            {
                EXPECT_EQ (run.exitCode, 1) << run.output;
                EXPECT_NE (run.output.find (target.getFullPathName().toStdString()), std::string::npos) << run.output;
                // The system's own text for ENOSPC: the tool has to pass on the real cause and not
                // just say that writing failed.
                EXPECT_NE (run.output.find ("No space left on device"), std::string::npos) << run.output;
                EXPECT_EQ (target.loadFileAsString(), "an earlier good file");
            }
            // The two are the filler and the target. Anything more is a temporary file left on a
            // disk that has no room for it.
            EXPECT_EQ (mountPoint.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2) << "no temporary file left";
            target.deleteFile();
        }
}

// SIGINT, SIGTERM and SIGHUP in the middle of a render: the unfinished output is removed,
// the earlier file stays, and the exit status says which signal ended it.
TEST (ToolSafety, InterruptsLeaveNothingBehind)
{
    ScratchFolder dir;
    juce::AudioBuffer<float> silence (1, 48000 * 20);
    silence.clear();
    writeWav (dir / "long.wav", silence, 48000.0);

    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
    {
        SCOPED_TRACE (signal);
        const auto out = dir / "out.wav";
        out.replaceWithText ("an earlier render");
        // Taken once the earlier render is in place and before the tool starts, so it is the state
        // that the interrupted run has to restore.
        const auto before = snapshot (dir.folder);

        // Spawned directly: a shell would start it with SIGINT ignored.
        const std::string tool = PLUMPIFIER_TOOL, input = (dir / "long.wav").getFullPathName().toStdString(), output = out.getFullPathName().toStdString();
        // argv below points into these strings, so the vector must neither change nor go away
        // until the process has been spawned.
        std::vector<std::string> args { tool, "render", input, "-o", output, "--force", "--block", "1" };
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        // posix_spawn finds the end of the arguments by this null pointer.
        argv.push_back (nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ (posix_spawn (&pid, tool.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy (&actions);

        // Wait until the temporary file is being written, then interrupt.
        EXPECT_TRUE (waitUntilWriting (dir.folder, ".out.wav.*")) << "the render never started writing";
        ::kill (pid, signal);
        int status = 0;
        ASSERT_EQ (::waitpid (pid, &status, 0), pid);
        // A process killed by the signal's default action would not count as exited. Passing here
        // means that the tool caught the signal and ended by itself, which is what gives it the
        // chance to remove its temporary file.
        ASSERT_TRUE (WIFEXITED (status)) << "ended by the signal itself, without cleaning up";
        // The shell's convention: 130 for SIGINT (2), 143 for SIGTERM (15) and 129 for SIGHUP (1).
        EXPECT_EQ (WEXITSTATUS (status), 128 + signal);
        EXPECT_EQ (snapshot (dir.folder), before) << "only what was there before is there";
    }
}
#endif

// Headers that another parser reads differently: the samples come only from the data the
// header really describes, so silence stays silence and nothing is read twice.
TEST (ToolSafety, HeaderTricksReadOnlyTheData)
{
    ScratchFolder dir;
    // The silence is 4800 mono frames and the tone 480. Since the real data is all zeros, any
    // other bytes read as audio would show up as a peak.
    const juce::MemoryBlock silence (4800 * 2, true), tone = pcm16 (1, 480);
    // Writes the four letters, the body's true size and the body. No padding byte is added,
    // although RIFF chunks start at even offsets, so bodies must have an even length, as all those
    // used here do.
    auto chunk = [] (const char* id, const juce::MemoryBlock& body) {
        juce::MemoryOutputStream out;
        out.write (id, 4);
        out.writeInt (static_cast<int> (body.getSize()));
        out << body;
        return out.getMemoryBlock();
    };
    // The RIFF size is taken as given and not computed, so a case can understate it. The format
    // chunk is the same each time: one channel of 16-bit PCM at 48 kHz, hence 96000 bytes a second
    // and 2 a frame.
    auto wav = [&] (juce::uint32 riffSize, std::initializer_list<juce::MemoryBlock> chunks) {
        juce::MemoryOutputStream fmt;
        fmt.writeShort (1);
        fmt.writeShort (1);
        fmt.writeInt (48000);
        fmt.writeInt (96000);
        fmt.writeShort (2);
        fmt.writeShort (16);
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        out.writeInt (static_cast<int> (riffSize));
        out.write ("WAVE", 4);
        out << chunk ("fmt ", fmt.getMemoryBlock());
        for (const auto& c : chunks)
            out << c;
        return out.getMemoryBlock();
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool readable; // or refused as a whole, which reads nothing either
    };
    // A RIFF size of 28 covers just the WAVE mark (4 bytes) and the format chunk (8 + 16), which
    // puts the data outside the declared file. It must still be read, as must the data after a
    // RIFF size of 0.
    const Case cases[] = {
        { "empty chunk before the data", wav (0, { chunk ("JUNK", {}), chunk ("data", silence) }), true },
        { "RIFF size ending at the format", wav (28, { chunk ("data", silence) }), true },
        { "a second data chunk", wav (0, { chunk ("data", silence), chunk ("data", tone) }), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeBytes (dir / "in.wav", c.bytes.getData(), c.bytes.getSize());
        const auto run = runTool ({ "render", (dir / "in.wav").getFullPathName(), "-o", (dir / "out.wav").getFullPathName(), "--force", "--json" });
        if (! c.readable)
        {
            EXPECT_EQ (run.exitCode, 1) << run.output;
            EXPECT_NE (run.output.find ("in.wav: not a readable WAV file"), std::string::npos) << run.output;
            continue;
        }
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto report = jsonReport (run)[0];
        EXPECT_EQ (static_cast<int> (report["frames"]), 4800);
        // A peak of pure silence has no finite value in decibels, and the report leaves it empty.
        // A number here would mean that something other than the zeros was read.
        EXPECT_TRUE (report["before"]["samplePeakDbfs"].isVoid()) << "silence in, silence read: " << run.output;
    }
}

// M4A files made hostile from ones the tool wrote, each at a part of the MP4 reader: no
// index, counts and sizes far beyond the file, a codec or handler it does not take, a
// decoder's settings no stream has, damaged audio. Each is refused in one line naming
// the file and leaves nothing behind, or renders what it really holds.
TEST (ToolSafety, HostileM4aFilesAreRefusedOrReadForWhatTheyHold)
{
    ScratchFolder dir;
    writeWav (dir / "tone.wav", quietNoise (2, 14400, 11), 48000.0, 16);
    // The tool writes both files itself, so each hostile variant below is a file known to be well
    // formed except for the bytes changed. If this step fails, the test stops here.
    for (const auto& [name, codec] : { std::pair ("aac.m4a", "aac"), std::pair ("alac.m4a", "alac") })
        ASSERT_EQ (runTool ({ "render", (dir / "tone.wav").getFullPathName(), "-o", (dir / name).getFullPathName(), "--codec", codec, "-q" }).exitCode, 0);
    juce::MemoryBlock aac, alac;
    (dir / "aac.m4a").loadFileAsData (aac);
    (dir / "alac.m4a").loadFileAsData (alac);

    // Where a box's four letters are, after `from`; its size field is 4 bytes before.
    const auto boxAt = [] (const juce::MemoryBlock& bytes, const char* type, size_t from = 0) {
        // A plain search for the letters, not a walk through the box structure, so it finds the
        // first match even if those bytes are not a box's name. The start offset lets a caller
        // skip earlier matches.
        const auto* p = static_cast<const char*> (bytes.getData());
        for (size_t i = from; i + 4 <= bytes.getSize(); ++i)
            if (std::memcmp (p + i, type, 4) == 0)
                return i;
        ADD_FAILURE() << "no " << type << " box";
        return size_t { 0 };
    };
    // MP4 stores its numbers with the highest byte first, so the value is written byte by byte
    // from the top: 0x7fffffff becomes 7f ff ff ff on any machine.
    const auto setBig32 = [] (juce::MemoryBlock& bytes, size_t at, juce::uint32 value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<size_t> (i)] = static_cast<char> (value >> (24 - 8 * i));
    };

    struct Row
    {
        const char* name;
        // Builds the file when its row runs. Each maker cuts or alters a copy, so the two
        // originals stay intact for the rows that follow.
        std::function<juce::MemoryBlock()> make;
        const char* message; // part of the one line; nullptr: rendered, all 14400 frames
    };
    const Row rows[] = {
        { "its file type alone", [&] { return juce::MemoryBlock (aac.getData(), 32); }, "not a readable MP4 file" },
        { "cut before its index", [&] { return juce::MemoryBlock (aac.getData(), boxAt (aac, "moov") - 4); }, "not a readable MP4 file" },
        { "2^31 samples in its size table",
          [&] {
              auto b = aac;
              // Counted from the box's letters: 4 bytes of name, 4 of version and flags and 4 of
              // common sample size put the number of entries at 12. The first entry of the table
              // follows at 16, which the next row changes.
              setBig32 (b, boxAt (b, "stsz") + 12, 0x7fffffffu);
              return b;
          },
          "not a readable MP4 file" },
        { "a sample of 2 GiB",
          [&] {
              auto b = aac;
              setBig32 (b, boxAt (b, "stsz") + 16, 0x7ffffff0u);
              return b;
          },
          "aac-hostile.m4a: the MP4 file's audio track" },
        { "its audio placed 2 GiB on",
          [&] {
              auto b = aac;
              // After the name, the version and flags and the number of entries, 12 is where the
              // first chunk's file offset stands. It now points far past the end, so no audio can
              // be found there.
              setBig32 (b, boxAt (b, "stco") + 12, 0x7fffffffu);
              return b;
          },
          "aac-hostile.m4a: the MP4 file's audio track holds no audio" },
        { "MP3 named in its decoder configuration",
          [&] {
              auto b = aac;
              const auto esds = boxAt (b, "esds");
              // The decoder configuration's tag, its four-byte length, then the object type.
              const auto config = boxAt (b, "\x04\x80\x80\x80", esds);
              // The tag takes 1 byte and its length 4, so the object type is 5 bytes on. The check
              // makes sure that the search hit the right place before the byte is changed from AAC
              // (0x40) to MP3 (0x6b).
              EXPECT_EQ (static_cast<unsigned char> (b[config + 5]), 0x40u) << "AAC";
              b[config + 5] = 0x6b;
              return b;
          },
          "MP3 in MP4 is not supported (AAC and ALAC are)" },
        { "a video handler",
          [&] {
              auto b = aac;
              b.copyFrom ("vide", static_cast<int> (boxAt (b, "soun")), 4);
              return b;
          },
          "the MP4 file holds no audio track" },
        { "ALAC of 64 bits in no channels",
          [&] {
              auto b = alac;
              const auto cookie = boxAt (b, "alac", boxAt (b, "alac") + 4) + 4 + 4; // the inner box, after its version
              // In the ALAC configuration 4 bytes of frame length and 1 of version precede the bit
              // depth at 5; the channel count is at 9, after three tuning bytes. The row expects
              // the bit depth to be the one complained of.
              b[cookie + 5] = 64;
              b[cookie + 9] = 0;
              return b;
          },
          "the ALAC track's configuration gives 64-bit samples" },
        { "damaged AAC",
          [&] {
              auto b = aac;
              const auto audio = boxAt (b, "mdat") + 4;
              // Every byte in this stretch of 400 changes, since the mask is not zero. The index
              // is left alone, so the reader still finds the samples where it expects them and the
              // fault only appears in decoding.
              for (size_t i = audio + 200; i < audio + 600; ++i)
                  b[i] = static_cast<char> (b[i] ^ 0x5a);
              return b;
          },
          "AAC decoding error" },
        { "no time scale",
          [&] {
              auto b = aac;
              // The time scale stands 16 bytes from the letters, after the name, the version and
              // flags and two 4-byte times. At 0 it could not serve as a divisor for turning the
              // track's times into seconds.
              setBig32 (b, boxAt (b, "mdhd") + 16, 0);
              return b;
          },
          "aac-hostile.m4a: the MP4 file's audio track" },
        { "its index sized beyond the file",
          [&] {
              auto b = aac;
              // The size field lies just before the letters. The index itself is whole, so this
              // file, unlike the others, has to render in full.
              setBig32 (b, boxAt (b, "moov") - 4, 0xfffffff0u);
              return b;
          },
          nullptr },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The name is the same for all rows, those made from the ALAC file included, because each
        // refusal is checked for it.
        const auto in = dir / "aac-hostile.m4a", out = dir / "hostile.wav";
        const auto bytes = row.make();
        writeBytes (in, bytes.getData(), bytes.getSize());
        const auto run = runTool ({ "render", in.getFullPathName(), "-o", out.getFullPathName(), "--force" });
        if (row.message == nullptr)
        {
            EXPECT_EQ (run.exitCode, 0) << run.output;
            // AAC codes 1024 samples at a time, and 14400 is not a multiple of that. The exact
            // count comes out only if the encoder's padding is left out of the result.
            EXPECT_EQ (framesIn (out), 14400);
        }
        else
        {
            EXPECT_EQ (run.exitCode, 1) << run.output;
            EXPECT_NE (run.output.find (row.message), std::string::npos) << run.output;
            EXPECT_NE (run.output.find ("aac-hostile.m4a: "), std::string::npos) << run.output;
            EXPECT_EQ (std::count (run.output.begin(), run.output.end(), '\n'), 1) << "one line: " << run.output;
            EXPECT_FALSE (out.exists());
        }
        // Removed after each row, so that the check for a missing output speaks for the current
        // row and not for a render before it.
        out.deleteFile();
    }
}
