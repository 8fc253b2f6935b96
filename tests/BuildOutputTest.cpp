#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#ifdef PLUMPIFIER_LV2_BUNDLE
// JUCE 7.0.5 as packaged by Debian writes the product name as a relative plug-in
// URI unless the build defines it; every LV2 host then fails to find the plug-in.
TEST (BuildOutput, Lv2ManifestNamesThePluginByItsAbsoluteUri)
{
    const juce::File manifest = juce::File (PLUMPIFIER_LV2_BUNDLE).getChildFile ("manifest.ttl");
    ASSERT_TRUE (manifest.existsAsFile()) << manifest.getFullPathName();
    const auto text = manifest.loadFileAsString();
    const juce::String uri = PLUMPIFIER_LV2_URI;
    EXPECT_TRUE (uri.startsWith ("https://"));
    EXPECT_TRUE (text.contains ("<" + uri + ">\n\ta lv2:Plugin")) << text;
    EXPECT_FALSE (text.contains ("<Plumpifier>")) << text;
    EXPECT_TRUE (text.contains ("lv2:binary <libPlumpifier.so>"));
}
#endif
