// Image decoding with the Windows Imaging Component and the process-wide image cache.
#include "ui/image_cache.h"

#include <objbase.h>
#include <wincodec.h>

#include <cwctype>

#include "ui/resource_package.h"

namespace ui {

namespace {

// Releases a COM interface on every path.
template <class T> class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() {
        if (p_ != nullptr)
            p_->Release();
    }
    // Two copies would each release the same single reference, so copying is ruled out.
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    // Gives the address of the raw pointer for calls that return an interface through a parameter.
    // Use it on an empty ComPtr only: a pointer already held would be overwritten without a
    // Release.
    T** operator&() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

private:
    T* p_ = nullptr;
};

HRESULT CreateFactory(IWICImagingFactory** factory) {
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void**>(factory));
    if (hr == CO_E_NOTINITIALIZED) {
        // A thread that paints without having set up COM: set it up for the rest of its life.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void**>(factory));
    }
    return hr;
}

} // namespace

// The bitmap is still null when decoding gave up before creating it.
DecodedImage::~DecodedImage() {
    if (bitmap != nullptr)
        DeleteObject(bitmap);
}

// Each step needs the one before it, and the first failure returns null. The ComPtr locals are
// released in reverse order, so the converter goes before the frame, decoder, stream and factory
// it was built from.
std::unique_ptr<DecodedImage> DecodeImage(const std::string& bytes) {
    if (bytes.empty())
        return nullptr;
    ComPtr<IWICImagingFactory> factory;
    if (FAILED(CreateFactory(&factory)))
        return nullptr;
    ComPtr<IWICStream> stream;
    // The stream reads from bytes directly without copying it, so bytes must outlive the stream.
    // The const_cast only satisfies the parameter type.
    if (FAILED(factory->CreateStream(&stream)) ||
        FAILED(
            stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                         static_cast<DWORD>(bytes.size()))))
        return nullptr;
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnLoad,
                                                &decoder)))
        return nullptr;
    ComPtr<IWICBitmapFrameDecode> frame;
    // Only the first frame is used, so an animated image shows as a still one.
    if (FAILED(decoder->GetFrame(0, &frame)))
        return nullptr;
    ComPtr<IWICFormatConverter> converter;
    // Converts whatever the file holds to blue, green, red, alpha with the colours already
    // multiplied by alpha, the form AlphaBlend requires.
    if (FAILED(factory->CreateFormatConverter(&converter)) ||
        FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA,
                                     WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)))
        return nullptr;
    UINT width = 0;
    UINT height = 0;
    // The limit also keeps the buffer size below within a UINT: 16384 * 4 * 16384 is 1073741824.
    if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0 || width > 16384 ||
        height > 16384)
        return nullptr;

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    info.bmiHeader.biHeight = -static_cast<LONG>(height); // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    auto image = std::make_unique<DecodedImage>();
    image->bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (image->bitmap == nullptr || bits == nullptr)
        return nullptr;
    // Four bytes per pixel means rows already end on the DWORD boundary a DIB needs, so there is
    // no padding: a width of 10 gives 40 bytes.
    UINT stride = width * 4;
    if (FAILED(converter->CopyPixels(nullptr, stride, stride * height, static_cast<BYTE*>(bits))))
        return nullptr;
    GdiFlush();
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    return image;
}

ImageCache& ImageCache::Instance() {
    static ImageCache cache;
    return cache;
}

const DecodedImage* ImageCache::Get(const std::wstring& file) {
    // The key ignores case and the kind of slash, so "Img\A.PNG" and "img/a.png" share one entry.
    // The resource itself is read under the name as given.
    std::wstring key = file;
    for (auto& ch : key) {
        ch = ch == L'\\' ? L'/' : static_cast<wchar_t>(std::towlower(ch));
    }
    // Held while reading and decoding too, so two threads asking for one file do not decode it
    // twice; other callers wait meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = images_.find(key);
    if (found != images_.end())
        return found->second.get();
    std::string bytes;
    std::unique_ptr<DecodedImage> image;
    if (ReadResource(file, &bytes) == ReadResult::ok)
        image = DecodeImage(bytes);
    // Taken before the move, which leaves image empty. The map keeps ownership.
    const DecodedImage* result = image.get();
    images_[key] = std::move(image);
    return result;
}

void ImageCache::Clear() {
    // Pointers handed out by Get are dead after this, so no caller may keep one across a Clear.
    std::lock_guard<std::mutex> lock(mutex_);
    images_.clear();
}

} // namespace ui
