// Decoded skin images (PNG and the other formats WIC reads), shared by every window.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ui {

// A 32-bit premultiplied-alpha bitmap ready for AlphaBlend.
struct DecodedImage {
    HBITMAP bitmap = nullptr;
    int width = 0;
    int height = 0;
    ~DecodedImage();
};

// Decodes bytes (any format WIC knows) into a bitmap; null when they are not an image.
std::unique_ptr<DecodedImage> DecodeImage(const std::string& bytes);

class ImageCache {
public:
    static ImageCache& Instance();

    // The image read through the resources (ReadResource); null when it cannot be read or
    // decoded (remembered, so a missing image is looked for once).
    const DecodedImage* Get(const std::wstring& file);
    // Forgets every image (the resource settings changed).
    void Clear();

private:
    std::mutex mutex_; // guards images_
    std::map<std::wstring, std::unique_ptr<DecodedImage>> images_;
};

} // namespace ui
