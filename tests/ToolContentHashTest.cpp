// The content hash that tells an album's tracks apart: SHA-256 as its standard gives
// it (the standard's own examples, one of them crossing a block, and a million bytes),
// the processor's SHA instructions and the portable code to the same digest for data
// of every length fed in pieces of every size, and a file's hash that of its bytes.

#include "io/ContentHash.h"
#include "io/Failure.h"

#include "ToolHelpers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
using plumpifier::cli::Sha256;

std::string digestOf (const std::string& text, bool portable)
{
    Sha256 hash (portable);
    hash.add (text.data(), text.size());
    return hash.hex();
}
} // namespace

TEST (ToolContentHash, GivesTheStandardsDigests)
{
    const std::pair<std::string, const char*> examples[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { std::string (1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };
    for (const bool portable : { false, true })
        for (const auto& [text, digest] : examples)
            EXPECT_EQ (digestOf (text, portable), digest) << (portable ? "portable, " : "") << text.size() << " bytes";
}

TEST (ToolContentHash, GivesOneDigestForDataInAnyPieces)
{
    std::mt19937 random (47);
    std::vector<unsigned char> data (4096);
    for (auto& value : data)
        value = static_cast<unsigned char> (random());
    for (size_t size = 0; size <= data.size(); size += 1 + size / 7)
    {
        Sha256 whole (true);
        whole.add (data.data(), size);
        const auto expected = whole.hex();
        Sha256 pieces;
        for (size_t done = 0; done < size;)
        {
            const auto n = std::min<size_t> (size - done, random() % 150);
            pieces.add (data.data() + done, n);
            done += n;
        }
        EXPECT_EQ (pieces.hex(), expected) << size << " bytes";
    }

    test::ScratchFolder dir;
    const auto file = dir.folder.getChildFile ("bytes");
    ASSERT_TRUE (file.replaceWithData (data.data(), data.size()));
    EXPECT_EQ (plumpifier::cli::contentHash (file), digestOf (std::string (data.begin(), data.end()), true));
    EXPECT_THROW (plumpifier::cli::contentHash (dir.folder.getChildFile ("missing")), plumpifier::cli::Failure);
}
