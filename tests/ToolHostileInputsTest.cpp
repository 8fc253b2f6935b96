// Inputs made to crash, hang or flood the tool, each generated here at the smallest size
// that still shows the harm, and run through the built tool: none may crash, hang, run
// long or take much memory, and each ends with the message it should. The time and
// memory bounds are a guard against hangs and floods, not speed targets: they are far
// above what the tool takes. The table of what each run took is printed.

#include "ToolHelpers.h"

#include "io/Tags.h"

#include <array>
#include <cstring>

#if ! JUCE_WINDOWS
 #include <csignal>
 #include <cstdio>
 #include <fcntl.h>
 #include <sys/resource.h>
 #include <sys/wait.h>
 #include <unistd.h>

using namespace test;

namespace
{
//==============================================================================
// Byte building.
void put32be (std::string& s, juce::uint32 v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char> ((v >> shift) & 0xff);
}
void put32le (std::string& s, juce::uint32 v)
{
    for (int shift = 0; shift <= 24; shift += 8)
        s += static_cast<char> ((v >> shift) & 0xff);
}
juce::uint32 get32be (const std::string& s, size_t at)
{
    return (juce::uint32 (static_cast<unsigned char> (s[at])) << 24) | (juce::uint32 (static_cast<unsigned char> (s[at + 1])) << 16)
        | (juce::uint32 (static_cast<unsigned char> (s[at + 2])) << 8) | static_cast<unsigned char> (s[at + 3]);
}
std::string atom (const char* type, const std::string& payload)
{
    std::string a;
    put32be (a, static_cast<juce::uint32> (8 + payload.size()));
    return a + type + payload;
}
std::string load (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return { static_cast<const char*> (data.getData()), data.getSize() };
}
void save (const juce::File& file, const std::string& bytes)
{
    file.replaceWithData (bytes.data(), bytes.size());
}

// MP4: the atoms chained inside each other, `depth` deep ("meta" with its version field).
std::string nestedAtoms (const char* type, int depth)
{
    const size_t headerSize = std::strcmp (type, "meta") == 0 ? 12 : 8;
    std::string out;
    out.reserve (headerSize * static_cast<size_t> (depth));
    for (int i = 0; i < depth; ++i)
    {
        put32be (out, static_cast<juce::uint32> (headerSize * static_cast<size_t> (depth - i)));
        out += type;
        out.append (headerSize - 8, '\0');
    }
    return out;
}

// An M4A whose moov holds an item list of `items` free-form tags in place of its own udta.
std::string withFreeFormTags (const std::string& m4a, int items)
{
    std::string ilst;
    for (int i = 0; i < items; ++i)
    {
        std::string data;
        put32be (data, 1); // UTF-8
        put32be (data, 0);
        ilst += atom ("----",
                      atom ("mean", std::string (4, '\0') + "com.apple.iTunes") + atom ("name", std::string (4, '\0') + "K" + std::to_string (i))
                          + atom ("data", data + "v"));
    }
    const auto hdlr = atom ("hdlr", std::string (8, '\0') + "mdirappl" + std::string (9, '\0'));
    const auto udta = atom ("udta", atom ("meta", std::string (4, '\0') + hdlr + atom ("ilst", ilst)));
    std::string out;
    for (size_t at = 0; at + 8 <= m4a.size();)
    {
        const auto size = get32be (m4a, at);
        if (size < 8 || at + size > m4a.size())
            break;
        if (m4a.compare (at + 4, 4, "moov") != 0)
            out += m4a.substr (at, size);
        else
        {
            std::string children;
            for (size_t c = at + 8; c + 8 <= at + size;)
            {
                const auto childSize = get32be (m4a, c);
                if (childSize < 8)
                    break;
                if (m4a.compare (c + 4, 4, "udta") != 0)
                    children += m4a.substr (c, childSize);
                c += childSize;
            }
            out += atom ("moov", children + udta);
        }
        at += size;
    }
    return out;
}

std::string id3Frame (const char* id, const std::string& content)
{
    std::string frame = id;
    put32be (frame, static_cast<juce::uint32> (content.size()));
    return frame + std::string (2, '\0') + content;
}
std::string id3Tag (const std::string& frames)
{
    std::string tag ("ID3\x03\0\0", 6);
    const auto size = static_cast<juce::uint32> (frames.size());
    for (int shift = 21; shift >= 0; shift -= 7)
        tag += static_cast<char> ((size >> shift) & 0x7f);
    return tag + frames;
}

// An ID3v2.3 tag of chapter frames each holding the next, `depth` deep.
std::string nestedChapters (int depth)
{
    constexpr size_t own = 2 + 16; // the element's id "c" and its times
    std::string frames;
    frames.reserve ((10 + own) * static_cast<size_t> (depth));
    for (int i = 0; i < depth; ++i)
    {
        frames += "CHAP";
        put32be (frames, static_cast<juce::uint32> (own + (10 + own) * static_cast<size_t> (depth - 1 - i)));
        frames += std::string ("\0\0c\0", 4);
        frames.append (16, '\0');
    }
    return id3Tag (frames);
}

// A chunk appended to a RIFF or FORM file, its size in the container's header put right.
std::string withChunk (std::string file, const char* id, const std::string& payload, bool littleEndian)
{
    std::string chunk = id;
    littleEndian ? put32le (chunk, static_cast<juce::uint32> (payload.size())) : put32be (chunk, static_cast<juce::uint32> (payload.size()));
    chunk += payload;
    if (payload.size() % 2 != 0)
        chunk += '\0';
    file += chunk;
    std::string size;
    littleEndian ? put32le (size, static_cast<juce::uint32> (file.size() - 8)) : put32be (size, static_cast<juce::uint32> (file.size() - 8));
    file.replace (4, 4, size);
    return file;
}

// A FLAC file with `count` pictures of 16 MB each before its audio, their data holes in
// a sparse file (nothing the checks look at is in them).
bool writeFlacWithPictures (const juce::File& to, const std::string& flac, int count, juce::uint32 blockSize = 0xffffff)
{
    std::string head = flac.substr (0, 4);
    size_t at = 4;
    for (bool last = false; ! last && at + 4 <= flac.size();)
    {
        last = (static_cast<unsigned char> (flac[at]) & 0x80) != 0;
        const size_t size = (size_t (static_cast<unsigned char> (flac[at + 1])) << 16) | (size_t (static_cast<unsigned char> (flac[at + 2])) << 8)
            | static_cast<unsigned char> (flac[at + 3]);
        head += static_cast<char> (flac[at] & 0x7f);
        head += flac.substr (at + 1, 3 + size);
        at += 4 + size;
    }
    std::unique_ptr<std::FILE, int (*) (std::FILE*)> out (std::fopen (to.getFullPathName().toRawUTF8(), "wb"), &std::fclose);
    if (out == nullptr || std::fwrite (head.data(), 1, head.size(), out.get()) != head.size())
        return false;
    for (int i = 0; i < count; ++i)
    {
        std::string block;
        block += static_cast<char> (6 | (i == count - 1 ? 0x80 : 0));
        block += static_cast<char> (blockSize >> 16);
        block += static_cast<char> ((blockSize >> 8) & 0xff);
        block += static_cast<char> (blockSize & 0xff);
        put32be (block, 3);
        put32be (block, 9);
        block += "image/png";
        put32be (block, 0);
        block.append (16, '\0');
        const auto dataSize = blockSize - (static_cast<juce::uint32> (block.size()) - 4) - 4;
        put32be (block, dataSize);
        if (std::fwrite (block.data(), 1, block.size(), out.get()) != block.size() || fseeko (out.get(), dataSize, SEEK_CUR) != 0)
            return false;
    }
    return std::fwrite (flac.data() + at, 1, flac.size() - at, out.get()) == flac.size() - at;
}

// An Ogg Opus stream: the given file's two header pages, then `pages` pages of packets
// that hold no coded audio (two frames of 60 ms, both empty), with granules as they say.
std::string opusWithoutAudio (const std::string& opus, int pages)
{
    std::array<juce::uint32, 256> table {};
    for (juce::uint32 i = 0; i < 256; ++i)
    {
        juce::uint32 c = i << 24;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04c11db7u : c << 1;
        table[i] = c;
    }
    size_t headers = 0;
    for (int page = 0; page < 2; ++page)
    {
        const int segments = static_cast<unsigned char> (opus[headers + 26]);
        size_t body = 0;
        for (int s = 0; s < segments; ++s)
            body += static_cast<unsigned char> (opus[headers + 27 + static_cast<size_t> (s)]);
        headers += 27 + static_cast<size_t> (segments) + body;
    }
    std::string out = opus.substr (0, headers);
    const auto serial = opus.substr (14, 4);
    juce::uint64 granule = 0;
    for (int p = 0; p < pages; ++p)
    {
        granule += 255 * 5760;
        std::string page = "OggS";
        page += '\0';
        page += static_cast<char> (p == pages - 1 ? 4 : 0);
        for (int shift = 0; shift < 64; shift += 8)
            page += static_cast<char> ((granule >> shift) & 0xff);
        page += serial;
        put32le (page, static_cast<juce::uint32> (p + 2));
        put32le (page, 0);
        page += static_cast<char> (255);
        page.append (255, '\x02');
        for (int k = 0; k < 255; ++k)
            page += "\x1b\x02";
        juce::uint32 crc = 0;
        for (const char c : page)
            crc = (crc << 8) ^ table[((crc >> 24) ^ static_cast<unsigned char> (c)) & 0xff];
        std::string crcBytes;
        put32le (crcBytes, crc);
        page.replace (22, 4, crcBytes);
        out += page;
    }
    return out;
}

// A saved state (the framework's binary wrapper around its XML) with these value texts.
std::string stateWith (const std::string& effect, const std::string& output)
{
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS><PARAM id=\"clip\" value=\"0.0\"/><PARAM id=\"curve\" value=\"0.0\"/>"
                            "<PARAM id=\"effect\" value=\""
        + effect + "\"/><PARAM id=\"input\" value=\"0.0\"/><PARAM id=\"output\" value=\"" + output + "\"/></PARAMETERS>";
    std::string blob = "VC2!";
    put32le (blob, static_cast<juce::uint32> (xml.size() + 1));
    return blob + xml + '\0';
}

//==============================================================================
// One run of the tool: its exit, what it printed, how long it took and its peak memory.
enum class Stream
{
    nullDevice,
    closed,
    endless, // standard input: /dev/zero
};
struct Launch
{
    std::vector<std::string> args;
    Stream input = Stream::nullDevice, output = Stream::nullDevice;
    juce::int64 fileSizeLimit = 0; // bytes the tool may write to a file (0: no limit), as a full disk
};
struct Outcome
{
    bool exited = false, killed = false;
    int status = -1;  // exit status, or the signal
    std::string text; // standard output and error
    double seconds = 0.0;
    double megabytes = 0.0;
    double megabytesAtMost = 0.0; // what wait4 says, which also counts this process's memory at the fork
};

Outcome launch (const Launch& l, const juce::File& log, double killAfterSeconds)
{
    std::vector<std::string> args { PLUMPIFIER_TOOL };
    args.insert (args.end(), l.args.begin(), l.args.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    const auto logPath = log.getFullPathName().toStdString();

    Outcome outcome;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const pid_t child = ::fork();
    if (child == 0)
    {
        const int text = ::open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int zero = ::open ("/dev/zero", O_RDONLY);
        const int none = ::open ("/dev/null", O_RDWR);
        ::dup2 (text, 2);
        if (l.output == Stream::closed)
            ::close (1);
        else
            ::dup2 (text, 1);
        if (l.input == Stream::closed)
            ::close (0);
        else
            ::dup2 (l.input == Stream::endless ? zero : none, 0);
        for (const int fd : { text, zero, none })
            if (fd > 2)
                ::close (fd);
        if (l.fileSizeLimit > 0)
        {
            ::signal (SIGXFSZ, SIG_IGN); // a write past the limit fails, as on a full disk
            const rlimit limit { static_cast<rlim_t> (l.fileSizeLimit), static_cast<rlim_t> (l.fileSizeLimit) };
            ::setrlimit (RLIMIT_FSIZE, &limit);
        }
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }
    if (child < 0)
        return outcome;
    // The peak as the process itself counts it (a child's counts from wait4 include the
    // memory its parent had when it forked).
    const auto statusFile = "/proc/" + std::to_string (child) + "/status";
    int status = 0;
    rusage usage {};
    for (;;)
    {
        if (auto* f = std::fopen (statusFile.c_str(), "r"))
        {
            // Once it runs the tool: before the exec it is a copy of this process.
            char line[256];
            bool tool = false;
            while (std::fgets (line, sizeof (line), f) != nullptr)
                if (std::strncmp (line, "Name:", 5) == 0)
                    tool = std::strstr (line, "plumpifier") != nullptr;
                else if (tool && std::strncmp (line, "VmHWM:", 6) == 0)
                    outcome.megabytes = std::max (outcome.megabytes, std::atof (line + 6) / 1024.0);
            std::fclose (f);
        }
        const auto done = ::wait4 (child, &status, WNOHANG, &usage);
        if (done == child)
            break;
        if ((juce::Time::getMillisecondCounterHiRes() - started) / 1000.0 > killAfterSeconds && ! outcome.killed)
        {
            ::kill (child, SIGKILL);
            outcome.killed = true;
        }
        ::usleep (2000);
    }
    outcome.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    outcome.megabytesAtMost = static_cast<double> (usage.ru_maxrss) / 1024.0;
    outcome.exited = WIFEXITED (status);
    outcome.status = outcome.exited ? WEXITSTATUS (status) : WTERMSIG (status);
    outcome.text = log.loadFileAsString().toStdString();
    return outcome;
}

struct HostileCase
{
    std::string input; // as the table names it
    Launch launch;
    int exitCode;         // after the fix
    std::string expected; // in what the tool prints
};

class HostileInputs : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<ScratchFolder>();
        auto& dir = *folder;
        auto audio = noise (2, 22050, 7);
        audio.applyGain (0.25f);
        writeWav (dir / "base.wav", audio, 44100.0, 16);
        const auto wav = (dir / "base.wav").getFullPathName();
        for (const char* extension : { "m4a", "mp3", "flac", "opus", "aiff" })
            runTool ({ "render", wav, "-o", (dir / ("base." + std::string (extension)).c_str()).getFullPathName(), "--no-metadata", "-q" });
    }
    static void TearDownTestSuite() { folder.reset(); }

    static juce::String path (const char* name) { return (*folder / name).getFullPathName(); }
    static std::string base (const char* extension) { return load (*folder / ("base." + std::string (extension)).c_str()); }

    static std::unique_ptr<ScratchFolder> folder;
};
std::unique_ptr<ScratchFolder> HostileInputs::folder;

TEST_F (HostileInputs, EndCleanlyQuicklyAndInLittleMemory)
{
    auto& dir = *folder;
    const auto in = [] (const char* name) { return path (name).toStdString(); };
    const auto out = [] (const char* name) { return path (name).toStdString(); };
    auto render = [&] (const char* input, const char* output, std::vector<std::string> more = {}) {
        std::vector<std::string> args { "render", in (input), "-o", out (output), "--force" };
        args.insert (args.end(), more.begin(), more.end());
        return Launch { args };
    };

    save (dir / "meta.m4a", base ("m4a") + nestedAtoms ("meta", 100000));
    save (dir / "trak.m4a", base ("m4a") + nestedAtoms ("trak", 100000));
    save (dir / "chapters.mp3", nestedChapters (20000) + base ("mp3"));
    save (dir / "chapters.wav", withChunk (base ("wav"), "id3 ", nestedChapters (20000), true));
    save (dir / "chapters.aiff", withChunk (base ("aiff"), "ID3 ", nestedChapters (20000), false));
    save (dir / "tags.m4a", withFreeFormTags (base ("m4a"), 50000));
    std::string empty;
    for (int i = 0; i < 2000000; ++i)
        empty += std::string ("\0\0\0\x08"
                              "free",
                              8);
    save (dir / "atoms.m4a", base ("m4a") + empty);
    ASSERT_TRUE (writeFlacWithPictures (dir / "pictures.flac", base ("flac"), 8));
    save (dir / "brackets.json", std::string (100000, '['));
    save (dir / "shard.json.1-of-1", std::string (100000, '['));
    std::string values = "[0";
    while (values.size() < (20u << 20))
        values += ",0";
    save (dir / "values.json.1-of-1", values + "]");
    save (dir / "large.plumpifier", stateWith ("1e4294967296", "0.0"));
    save (dir / "small.plumpifier", stateWith ("50.0", "1e-2147483649"));
    save (dir / "empty.opus", opusWithoutAudio (base ("opus"), 20));
    (dir / "full").createDirectory();
    // WAVs by hand: 100 frames of 16-bit stereo, under an RF64 header whose ds64 promises
    // 2^31 frames; float samples of 16 bits.
    const auto wavOf = [] (const char* riff, int formatTag, const std::string& before, juce::uint32 dataSize) {
        std::string fmt;
        put32le (fmt, static_cast<juce::uint32> (formatTag | (2 << 16)));
        put32le (fmt, 44100);
        put32le (fmt, 44100 * 4);
        put32le (fmt, 4 | (16 << 16));
        std::string body = "WAVE" + before + "fmt ";
        put32le (body, 16);
        body += fmt + "data";
        put32le (body, dataSize);
        body.append (400, '\0');
        std::string file = riff;
        put32le (file, std::strcmp (riff, "RF64") == 0 ? 0xffffffffu : static_cast<juce::uint32> (body.size()));
        return file + body;
    };
    std::string ds64 = "ds64";
    put32le (ds64, 28);
    for (const juce::uint64 v : { juce::uint64 { 0 }, juce::uint64 { 1 } << 33, juce::uint64 { 1 } << 31 })
    {
        put32le (ds64, static_cast<juce::uint32> (v));
        put32le (ds64, static_cast<juce::uint32> (v >> 32));
    }
    put32le (ds64, 0);
    save (dir / "promise.wav", wavOf ("RF64", 1, ds64, 0xffffffffu));
    save (dir / "float16.wav", wavOf ("RIFF", 3, "", 400));
    std::string chunks;
    for (int i = 0; i < 20000; ++i)
        chunks += std::string ("junk\x02\0\0\0\0\0", 10);
    save (dir / "chunks.wav", wavOf ("RIFF", 1, chunks, 400));
    // One MPEG-1 layer II frame (64 kb/s, 32 kHz) and nothing after it.
    save (dir / "cut.mp2", std::string ("\xff\xfd\x48\x00", 4) + std::string (284, '\0'));
    // An ALAC track whose cookie gives 99-bit samples.
    runTool ({ "render", path ("base.wav"), "-o", path ("alac.m4a"), "--codec", "alac", "--no-metadata", "-q" });
    auto alac = load (dir / "alac.m4a");
    const auto entry = alac.find ("alac", alac.find ("stsd"));
    const auto cookie = alac.find ("alac", entry + 4);
    ASSERT_NE (cookie, std::string::npos);
    alac[cookie + 13] = 99;
    save (dir / "alac-damaged.m4a", alac);

    const std::vector<std::string> album { "--album", "--target-lufs", "-16" };
    auto combine = [&] (const char* state) {
        std::vector<std::string> args { "measure", "--album-state", in (state), "--combine", "1", in ("base.wav"), "-o", out ("album") + "/" };
        args.insert (args.end(), album.begin(), album.end());
        return Launch { args };
    };
    Launch closedInput = render ("-", "closed-in.wav");
    closedInput.args[1] = "-";
    closedInput.input = Stream::closed;
    // Longer than the socket that took standard output's number holds, so a write to it waits.
    writeWav (dir / "long.wav", noise (2, 4 * 44100, 8), 44100.0, 16);
    Launch closedOutput { { "render", in ("long.wav"), "-o", "-" } };
    closedOutput.output = Stream::closed;
    Launch fullDisk { { "render", "-", "-o", out ("full/out.wav") } };
    fullDisk.input = Stream::endless;
    fullDisk.fileSizeLimit = 4 << 20;

    const std::vector<HostileCase> cases {
        { "M4A, meta atoms nested 100,000 deep", render ("meta.m4a", "meta.wav"), 0, "atoms are nested more than 16 deep" },
        { "M4A, trak atoms nested 100,000 deep", render ("trak.m4a", "trak.wav"), 0, "atoms are nested more than 16 deep" },
        { "MP3, ID3v2 CHAP nested 20,000 deep", render ("chapters.mp3", "chapters-mp3.wav"), 0, "chapter frames are nested more than 4 deep" },
        { "WAV id3 chunk, CHAP nested 20,000 deep", render ("chapters.wav", "chapters-wav.wav"), 0, "chapter frames are nested more than 4 deep" },
        { "AIFF ID3 chunk, CHAP nested 20,000 deep", render ("chapters.aiff", "chapters-aiff.wav"), 0, "chapter frames are nested more than 4 deep" },
        { "--album-state of 100 KB of [", render ("base.wav", "state.wav", { "--album-state", in ("brackets.json"), "--album", "--target-lufs", "-16" }), 1,
          "nested more than 32 deep" },
        { "shard file of 100 KB of [ (measure --combine)", combine ("shard.json"), 1, "nested more than 32 deep" },
        { "shard file of 20 MB of values", combine ("values.json"), 1, "more than 1000000 values" },
        { "M4A, 50,000 free-form tags", render ("tags.m4a", "tags-out.m4a"), 0, "holds 50000 tags, more than 10000" },
        { "M4A, 2 million empty atoms", render ("atoms.m4a", "atoms.wav"), 1, "more than 500000 atoms" },
        { "FLAC, 8 pictures of 16 MB (sparse)", render ("pictures.flac", "pictures-out.flac"), 0, "pictures take more than 64 MB" },
        { "saved state, value 1e4294967296", Launch { { "preset", "show", in ("large.plumpifier") } }, 0, "effect 100.0" },
        { "saved state, value 1e-2147483649", Launch { { "preset", "show", in ("small.plumpifier") } }, 0, "output 0.0" },
        { "render - with standard input closed", closedInput, 1, "standard input is closed" },
        { "-o - with standard output closed", closedOutput, 1, "standard output is closed" },
        { "endless standard input onto a full disk", fullDisk, 1, "copying standard input failed" },
        { "Opus, 16 KB of packets without audio", render ("empty.opus", "empty.wav"), 1, "packets that hold no coded audio" },
        { "WAV of 100 frames whose header promises 2^31", render ("promise.wav", "promise-out.wav"), 0, "rendered the 100 that are there" },
        { "float WAV with 16-bit samples", render ("float16.wav", "float16-out.wav"), 1, "floating-point samples of 16 bits; they have 32 or 64" },
        { "WAV, 20,000 chunks before its audio", render ("chunks.wav", "chunks-out.wav"), 0, "its audio comes after 20001 chunks" },
        { "MP2 cut after its first frame", render ("cut.mp2", "cut-out.wav"), 1, "no complete MPEG audio frame could be read" },
        { "ALAC with a damaged cookie", render ("alac-damaged.m4a", "alac-out.wav"), 1, "configuration gives 99-bit samples" },
        { "--effect 0x10", render ("base.wav", "hex.wav", { "--effect", "0x10" }), 2, "takes a decimal number, not the hexadecimal '0x10'" },
    };

    // Far beyond what any of these takes; the sanitizer build is many times slower and
    // larger, and under an emulator only the end of each run is checked.
 #if defined(PLUMPIFIER_TOOL_EMULATED)
    constexpr bool bounded = false;
 #else
    constexpr bool bounded = true;
 #endif
    const double maxSeconds = ! bounded ? 300.0 : toolIsInstrumented ? 60.0 : 5.0;
    const double maxMegabytes = toolIsInstrumented ? 2048.0 : 256.0;
    std::string table = "\n| input | exit | message | time | peak memory |\n|---|---|---|---|---|\n";
    for (const auto& c : cases)
    {
        const auto outcome = launch (c.launch, dir / "log.txt", maxSeconds * 4);
        // The line that says what happened: the expected one, or else the last.
        auto lines = juce::StringArray::fromLines (juce::String (outcome.text).trim());
        juce::String message = lines.isEmpty() ? juce::String() : lines[lines.size() - 1];
        for (const auto& line : lines)
            if (line.contains (c.expected))
                message = line;
        message = message.replace (dir.folder.getFullPathName() + "/", "").replace ("plumpifier: ", "");
        const auto exit = outcome.killed ? std::string ("killed (hung)")
            : outcome.exited             ? std::to_string (outcome.status)
                                         : "signal " + std::to_string (outcome.status);
        table += "| " + c.input + " | " + exit + " | " + message.substring (0, 130).replace ("|", "/").toStdString() + " | "
            + juce::String (outcome.seconds, 2).toStdString() + " s | " + juce::String (outcome.megabytes, 1).toStdString() + " MB |\n";

        SCOPED_TRACE (c.input + ":\n" + outcome.text);
        EXPECT_TRUE (outcome.exited && ! outcome.killed);
        EXPECT_EQ (outcome.status, c.exitCode);
        EXPECT_NE (outcome.text.find (c.expected), std::string::npos);
        if (bounded)
        {
            EXPECT_LT (outcome.seconds, maxSeconds);
            EXPECT_LT (std::max (outcome.megabytes, outcome.megabytesAtMost), maxMegabytes);
        }
    }
    // The output's format follows what was rendered, not what the header promised.
    EXPECT_EQ (load (dir / "promise-out.wav").substr (0, 4), "RIFF");
    // Nothing of the endless input is left behind.
    EXPECT_EQ ((dir / "full").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    std::cout << table;
}
// Paths as the system takes them: "link/.." is the parent of the link's target, a name
// as long as the system allows is written (its hidden temporary file's name shortened to
// fit), and "-" is measured from standard input as render reads it.
TEST_F (HostileInputs, PathsAndStandardInputAsTheSystemTakesThem)
{
    ScratchFolder dir;
    (dir / "real/sub").createDirectory();
    ASSERT_TRUE ((dir / "real/sub").createSymbolicLink (dir / "link", false));
    const auto input = path ("base.wav").toStdString();
    auto run = runToolIn (dir.folder, { "render", input, "-o", "link/../x.wav", "-q" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE ((dir / "real/x.wav").existsAsFile());
    EXPECT_FALSE ((dir / "x.wav").exists());

    const std::string longName = std::string (246, 'n') + ".wav";
    run = runToolIn (dir.folder, { "render", input, "-o", longName, "-q" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE ((dir / longName.c_str()).existsAsFile());
    EXPECT_EQ (dir.folder.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (dir.folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0); // no temporary left

    const auto piped = runShell (juce::String (PLUMPIFIER_TOOL).quoted() + " measure - < " + path ("base.wav").quoted());
    const auto named = runTool ({ "measure", path ("base.wav") });
    ASSERT_EQ (piped.exitCode, 0) << piped.output;
    ASSERT_EQ (named.exitCode, 0) << named.output;
    EXPECT_EQ (piped.output.rfind ("standard input", 0), 0u) << piped.output;
    // The same figures: everything after the line that names the input.
    EXPECT_EQ (piped.output.substr (piped.output.find ('\n')), named.output.substr (named.output.find ('\n')));
}

// What taggers write stays well inside the bounds: an M4A of 500 free-form tags, a FLAC
// with a 5 MB cover, an MP3 with a table of contents and chapters that hold their titles
// keep every tag through a render.
TEST_F (HostileInputs, TaggedFilesNearTheBoundsKeepTheirTags)
{
    auto& dir = *folder;
    save (dir / "many-tags.m4a", withFreeFormTags (base ("m4a"), 500));
    constexpr juce::uint32 coverBlock = 5 << 20;
    ASSERT_TRUE (writeFlacWithPictures (dir / "cover.flac", base ("flac"), 1, coverBlock));
    const auto title = [] (const std::string& text) { return id3Frame ("TIT2", std::string (1, '\0') + text); };
    std::string frames = id3Frame ("CTOC",
                                   std::string ("toc\0\x03\x03"
                                                "c0\0c1\0c2\0",
                                                15)
                                       + title ("Contents"));
    for (int i = 0; i < 3; ++i)
        frames += id3Frame ("CHAP", "c" + std::to_string (i) + std::string (17, '\0') + title ("Chapter " + std::to_string (i)));
    save (dir / "chapters-kept.mp3", id3Tag (frames) + base ("mp3"));

    for (const char* name : { "many-tags.m4a", "cover.flac", "chapters-kept.mp3" })
    {
        const auto input = *folder / name;
        const auto output = *folder / ("kept-" + juce::String (name)).toRawUTF8();
        const auto run = runTool ({ "render", input.getFullPathName(), "-o", output.getFullPathName(), "--force" });
        ASSERT_EQ (run.exitCode, 0) << name << ": " << run.output;
        EXPECT_EQ (run.output.find ("left out, as"), std::string::npos) << name << ": " << run.output;
    }
    const auto m4a = plumpifier::cli::readTags (*folder / "kept-many-tags.m4a", "AAC");
    EXPECT_NE (m4a.find ("K0"), nullptr);
    EXPECT_NE (m4a.find ("K499"), nullptr);
    const auto flac = plumpifier::cli::readTags (*folder / "kept-cover.flac", "FLAC");
    ASSERT_EQ (flac.pictures.size(), 1u);
    EXPECT_GT (flac.pictures[0].data.size(), size_t { coverBlock } - 100);
    const auto mp3 = plumpifier::cli::readTags (*folder / "kept-chapters-kept.mp3", "MP3");
    int chapters = 0, contents = 0;
    for (const auto& frame : mp3.id3Frames)
    {
        const std::string id (frame.begin() + 1, frame.begin() + 5);
        chapters += id == "CHAP" ? 1 : 0;
        contents += id == "CTOC" ? 1 : 0;
    }
    EXPECT_EQ (chapters, 3);
    EXPECT_EQ (contents, 1);
}
} // namespace
#endif
