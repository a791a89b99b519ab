// The start-up worker over form descriptions with pictures: what it hands over equals what the
// main thread would make itself, a failure leaves nothing behind (so the main thread's own
// attempt fails with the usual message), a picture is only handed over for exactly its bytes,
// and no worker thread is left once it is finished, cancelled or its scope is left by an
// exception, whether or not it was handed the forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pngimage/PNGImage.h"
#include "test_images.h"
#include "vcl/DfmParser.h"
#include "vcl/Graphic.h"
#include "vcl/Prefetch.h"
#include "vcl/SysUtils.h"

namespace {

namespace prefetch = vcl::prefetch;

std::vector<uint8_t> Png(uint8_t shade) {
  std::vector<uint8_t> rgba(4 * 3 * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(shade + i * 7);
  return testimages::MakePng(4, 3, rgba);
}

// Picture.Data as a form description stores it: the class name's length and letters, the file.
std::vector<uint8_t> PictureData(const std::vector<uint8_t>& png) {
  std::vector<uint8_t> data = {10};
  for (char c : std::string("TPNGObject")) data.push_back(static_cast<uint8_t>(c));
  data.insert(data.end(), png.begin(), png.end());
  return data;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

std::string Form(const std::vector<std::vector<uint8_t>>& pictures) {
  std::string text = "object Form1: TForm1\n  Font.Name = 'MS Sans Serif'\n";
  for (size_t i = 0; i < pictures.size(); ++i) {
    text += "  object Image" + std::to_string(i + 1) + ": TImage\n    Picture.Data = {\n      " + Hex(pictures[i]) +
            "}\n  end\n";
  }
  text += "  object Label1: TLabel\n    Caption = 'Copyright'\n  end\nend\n";
  return text;
}

std::vector<uint8_t> Pixels(const vcl::TGraphic& g) {
  const auto& png = dynamic_cast<const pngimage::TPNGObject&>(g);
  const auto* p = reinterpret_cast<const uint8_t*>(png.Scanline(0));
  return {p, p + static_cast<size_t>(png.Width()) * png.Height() * 4};
}

std::string DecodeError(const std::vector<uint8_t>& data) {
  try {
    vcl::DecodePictureData(data.data(), data.size());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

size_t ThreadsOfThisProcess() {
#if defined(__linux__)
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
#else
  return 1;
#endif
}

class Prefetch : public testing::Test {
 protected:
  void TearDown() override { prefetch::Finish(); }
};

TEST_F(Prefetch, HandsOverWhatTheMainThreadWouldMakeAndNothingForWhatFails) {
  const std::vector<uint8_t> good = PictureData(Png(10)), other = PictureData(Png(90));
  std::vector<uint8_t> bad = PictureData(Png(50));
  bad[bad.size() - 20] ^= 0x40;  // inside the image data: the decoder refuses it
  const std::string text = Form({good, bad, other});
  const std::string broken = "object Form2: TForm2\n  Left = \n";

  struct Case {
    const char* name;
    bool join_first;  // every step the worker's, or raced against the main thread
  };
  for (const Case& c : {Case{"worker first", true}, Case{"raced", false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(prefetch::Start({text, broken}));
    if (c.join_first) prefetch::Join();

    // Raced, the main thread may get to a step first: it then does it itself.
    std::shared_ptr<const vcl::dfm::Object> tree = prefetch::TakeForm(text);
    if (c.join_first) {
      ASSERT_NE(tree, nullptr);
      EXPECT_EQ(*tree, vcl::dfm::ParseForm(text));
    }
    if (!tree) tree = std::make_shared<const vcl::dfm::Object>(vcl::dfm::ParseForm(text));
    EXPECT_EQ(prefetch::TakeForm(text), nullptr) << "handed over twice";
    EXPECT_EQ(prefetch::TakeForm(broken), nullptr);

    // The pictures as the reader meets them: the bytes of the tree it took.
    for (const std::vector<uint8_t>* want : {&good, &other}) {
      const auto& bytes = (want == &good ? tree->FindChild("Image1") : tree->FindChild("Image3"))
                              ->FindProperty("Picture.Data")
                              ->value.bytes;
      ASSERT_EQ(bytes, *want);
      std::unique_ptr<vcl::TGraphic> taken = prefetch::TakePicture(bytes.data(), bytes.size());
      if (c.join_first) {
        ASSERT_NE(taken, nullptr);
      }
      if (!taken) taken = vcl::DecodePictureData(bytes.data(), bytes.size());
      EXPECT_EQ(Pixels(*taken), Pixels(*vcl::DecodePictureData(want->data(), want->size())));
    }
    EXPECT_EQ(prefetch::TakePicture(bad.data(), bad.size()), nullptr);
    // What the main thread then meets is the decoder's own message, as without a worker.
    vcl::TPicture picture;
    try {
      picture.LoadFromData(bad.data(), bad.size());
      ADD_FAILURE() << "a corrupt picture loaded";
    } catch (const vcl::EInvalidGraphic& e) {
      EXPECT_EQ(std::string(e.what()), DecodeError(bad));
    }
    prefetch::Finish();
    EXPECT_FALSE(prefetch::Running());
  }
}

TEST_F(Prefetch, HandsOverAPictureOnlyForExactlyItsBytes) {
  const std::vector<uint8_t> good = PictureData(Png(10));
  const std::string text = Form({good, good});
  ASSERT_TRUE(prefetch::Start({text}));
  prefetch::Join();
  ASSERT_NE(prefetch::TakeForm(text), nullptr);

  std::vector<uint8_t> changed = good;
  ASSERT_GT(changed.size(), 40u);
  changed.at(40) ^= 1;
  std::vector<uint8_t> shorter(good.begin(), good.end() - 1);
  EXPECT_EQ(prefetch::TakePicture(changed.data(), changed.size()), nullptr);
  EXPECT_EQ(prefetch::TakePicture(shorter.data(), shorter.size()), nullptr);
  // A copy elsewhere with the same bytes is the same picture; two images of the same bytes are
  // two pictures, and a third is not there.
  const std::vector<uint8_t> copy = good;
  EXPECT_NE(prefetch::TakePicture(copy.data(), copy.size()), nullptr);
  EXPECT_NE(prefetch::TakePicture(copy.data(), copy.size()), nullptr);
  EXPECT_EQ(prefetch::TakePicture(copy.data(), copy.size()), nullptr);
}

TEST_F(Prefetch, NoWorkerIsLeftOnAnyWayOut) {
  const std::string text = Form({PictureData(Png(10))});
  const size_t before = ThreadsOfThisProcess();
  struct Case {
    const char* name;
    void (*end)();
  };
  const Case cases[] = {
      {"finished", [] { prefetch::Finish(); }},
      {"cancelled", [] { prefetch::Cancel(); }},
      {"scope left by an exception",
       [] {
         try {
           prefetch::TScope scope;
           throw std::runtime_error("start-up failed");
         } catch (const std::runtime_error&) {
         }
       }},
  };
  // Without forms: the start-up failed before the classes and resources were all registered,
  // and the worker waits for forms that never come.
  for (const bool forms : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (forms ? "" : ", before the forms"));
      ASSERT_TRUE(forms ? prefetch::Start({text}) : prefetch::Begin());
      EXPECT_TRUE(prefetch::Running());
      c.end();
      EXPECT_FALSE(prefetch::Running());
      EXPECT_EQ(ThreadsOfThisProcess(), before);
      // Nothing is handed over after the end: the main thread does everything itself.
      EXPECT_EQ(prefetch::TakeForm(text), nullptr);
    }
  }
}

}  // namespace
