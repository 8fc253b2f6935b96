#pragma once

// Running the command-line tool from tests, and the audio files it is given.

#include "TestHelpers.h"

#include "src/JuceCompat.h"
#include "src/JuceCompatFormats.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>
#include <vector>
#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <direct.h>
 #include <windows.h>
#endif

namespace test
{
// True when the tests (and so the tool beside them) are built with AddressSanitizer: the
// tool is then several times slower and its memory is not its own.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool toolIsInstrumented = true;
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
inline constexpr bool toolIsInstrumented = true;
 #else
inline constexpr bool toolIsInstrumented = false;
 #endif
#else
inline constexpr bool toolIsInstrumented = false;
#endif

struct Run
{
    int exitCode = -1;
    std::string output;
};

#if JUCE_WINDOWS
// Output through a file: under Wine the framework's pipe reader can stop at a tool's exit
// before it has read everything the tool wrote.
inline Run runTool (const juce::StringArray& args)
{
    juce::String line = juce::String (PLUMPIFIER_TOOL).quoted();
    for (const auto& arg : args)
        line << " " << (arg.isEmpty() || arg.containsAnyOf (" \t") ? arg.quoted() : arg);
    // A name of its own: test programs run side by side, each with its own generator, so
    // a taken name is tried again under another.
    SECURITY_ATTRIBUTES inherited { sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE };
    juce::File log;
    HANDLE out = INVALID_HANDLE_VALUE;
    static juce::Random names (static_cast<juce::int64> (GetCurrentProcessId()) * 7919 + juce::Time::getHighResolutionTicks());
    for (int attempt = 0; attempt < 10 && out == INVALID_HANDLE_VALUE; ++attempt)
    {
        log = juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("plumpifier-run-" + juce::String::toHexString (names.nextInt64()) + ".txt");
        out = CreateFileW (log.getFullPathName().toWideCharPointer(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (out == INVALID_HANDLE_VALUE)
        return {};
    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = out;
    PROCESS_INFORMATION child {};
    std::wstring commandLine = line.toWideCharPointer();
    Run run;
    // Wine sometimes fails to start a process while another test starts several at
    // once; the tool has then not run at all, so starting it again tests the same thing.
    bool started = false;
    for (int attempt = 0; attempt < 3 && ! started; ++attempt)
    {
        started = CreateProcessW (nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child) != 0;
        if (! started)
            Sleep (500);
    }
    if (started)
    {
        WaitForSingleObject (child.hProcess, 60000);
        DWORD exitCode = 0;
        GetExitCodeProcess (child.hProcess, &exitCode);
        run.exitCode = static_cast<int> (exitCode);
        CloseHandle (child.hThread);
        CloseHandle (child.hProcess);
    }
    CloseHandle (out);
    run.output = log.loadFileAsString().toStdString();
    log.deleteFile();
    return run;
}
#else
inline Run runTool (const juce::StringArray& args)
{
    juce::StringArray command { PLUMPIFIER_TOOL };
    command.addArray (args);
    juce::ChildProcess child;
    if (! child.start (command))
        return {};
    auto text = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    return { static_cast<int> (child.getExitCode()), text.toStdString() };
}
#endif

// The tool run in a folder, so relative names and "--" can be tried as a user types them.
// (The child starts in the test's working folder, which is set for the run.)
inline Run runToolIn (const juce::File& folder, const std::vector<std::string>& args)
{
    const auto previous = juce::File::getCurrentWorkingDirectory();
    folder.setAsCurrentWorkingDirectory();
    juce::StringArray list;
    for (const auto& arg : args)
        list.add (juce::String (arg));
    auto run = runTool (list);
    previous.setAsCurrentWorkingDirectory();
    return run;
}

inline Run runShell (const juce::String& script)
{
    juce::ChildProcess child;
    if (! child.start (juce::StringArray { "/bin/sh", "-c", script }))
        return {};
    auto text = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    return { static_cast<int> (child.getExitCode()), text.toStdString() };
}

// A fresh folder of its own, removed afterwards. Made by a call that fails on an
// existing name, as tests run in parallel processes.
struct ScratchFolder
{
    ScratchFolder()
    {
#if JUCE_WINDOWS
        juce::Random random;
        for (int attempt = 0; attempt < 100 && folder == juce::File(); ++attempt)
        {
            const auto candidate = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                       .getChildFile ("plumpifier-tool-test-" + juce::String::toHexString (random.nextInt64()));
            if (::_wmkdir (candidate.getFullPathName().toWideCharPointer()) == 0)
                folder = candidate;
        }
        if (folder == juce::File())
            throw std::runtime_error ("cannot make a scratch folder");
#else
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("plumpifier-tool-test-XXXXXX").getFullPathName().toStdString();
        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot make a scratch folder");
        folder = juce::File (pattern);
#endif
    }
    ~ScratchFolder()
    {
        folder.deleteRecursively();
    }
    juce::File operator/ (const char* name) const
    {
        return folder.getChildFile (name);
    }
    int numFiles() const
    {
        return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories);
    }

    juce::File folder;
};

inline void writeAudio (const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    auto writer = plumpifier::compat::createWriter (format, stream, rate, audio.getNumChannels(), bits);
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

inline void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits = 32)
{
    juce::WavAudioFormat wav;
    writeAudio (file, wav, audio, rate, bits);
}

inline juce::AudioBuffer<float> readAudio (const juce::File& file, double* rate = nullptr)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    if (rate != nullptr)
        *rate = reader->sampleRate;
    return audio;
}

inline juce::AudioBuffer<float> noise (int channels, int samples, juce::int64 seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> audio (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            audio.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 1.4f);
    return audio;
}

inline juce::AudioBuffer<float> sine (int channels, double rate, double seconds, double peakDb)
{
    const int n = static_cast<int> (rate * seconds);
    juce::AudioBuffer<float> audio (channels, n);
    const double amplitude = std::pow (10.0, peakDb / 20.0);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            audio.setSample (ch, i, static_cast<float> (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate)));
    return audio;
}

// What a host would get: the processor driven directly, block by block.
inline juce::AudioBuffer<float> processDirectly (juce::AudioBuffer<float> audio, double rate, int block, const Settings& settings)
{
    PlumpifierAudioProcessor p;
    apply (p, settings);
    p.prepareToPlay (rate, block);
    for (int start = 0; start < audio.getNumSamples(); start += block)
    {
        const int n = std::min (block, audio.getNumSamples() - start);
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
        process (p, view);
    }
    return audio;
}

inline juce::var jsonReport (const Run& run)
{
    const auto start = run.output.find ('[');
    return start == std::string::npos ? juce::var() : juce::JSON::parse (juce::String (run.output.substr (start)));
}
} // namespace test
