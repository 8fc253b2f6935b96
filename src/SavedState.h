#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Reading saved states: the checks a blob passes before its XML is trusted, and the
// repairs applied to its tree before it replaces the parameter state.
namespace plumpifier::state
{
// The XML of a blob in the framework's binary XML wrapper (magic, little-endian text
// length, UTF-8 text), or null when the wrapper is broken or the text is not
// well-formed XML of a sane size and depth up to the end of its root element.
// Text content is dropped: the parameter tree has no place for it.
std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes);

// The number at the start of a text, as the framework reads it, except where its reader
// overflows: an exponent too large for it reads as infinity or zero, as it means.
double readNumber (const juce::String& text);

// Value texts of the state's parameter elements that read as NaN become 0, as any
// non-number text reads; those the framework would misread, the number they mean.
// Other elements are left as they are.
void replaceNaNValueTexts (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& state);

// Parameters the tree does not mention get an element holding their current value.
void appendMissingParameters (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& state);
} // namespace plumpifier::state
