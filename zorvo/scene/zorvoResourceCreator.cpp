/*
 * Turns a resource name into an object through the resource manager's registry, so that repeated
 * requests for one name and type meet the same original. Requests not answered by a given figure
 * pass the name check first, then the look-up of instance 1, and only a miss constructs anything.
 * If a new object cannot be registered it is deleted and the look-up runs a second time, because
 * the key may have been taken in between. What a hit yields depends on the kind: a clone, a
 * texture with one more reference, or the registered shader itself. The creator has no data
 * members, so the registry is what links one call to the next.
 */
#include <zorvo/scene/zorvoResourceCreator.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/PathUtil.h>
#include <zorvo/core/zorvoResource.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/core/zorvoResourcePath.h>
#include <zorvo/core/ResourceType.h>
#include <zorvo/render/KtxValidator.h>
#include <zorvo/render/zorvoRenderTarget.h>
#include <zorvo/render/zorvoShader.h>
#include <zorvo/render/zorvoShaderDescriptor.h>
#include <zorvo/render/zorvoTexture.h>
#include <zorvo/scene/anim/zorvoAnimator.h>
#include <zorvo/scene/zorvoCamera.h>
#include <zorvo/scene/zorvoEnvironmentSet.h>
#include <zorvo/scene/zorvoFigure.h>
#include <zorvo/scene/zorvoShowcase.h>

namespace zorvo {
namespace {

// These names are constant, so calls without a figure meet one registry key per kind: the first
// makes the original, and later ones clone it while it stays registered.
constexpr const char* kEnvironmentSetName = "environmentset";
constexpr const char* kShowcaseName = "showcase";

// Largest in-memory image of the raw-pixel NewTexture.
constexpr uint64_t kMaxRawImageSize = uint64_t{1} << 31;
// Bytes in front of the pixels in the image NewTexture assembles; the pixel copy starts at this
// offset and the allocation includes it.
constexpr uint32_t kKtxHeaderSize = 68;

void LogOutOfMemory(const char* factory, const char* name) {
    zorvo_printf("%s %s : %s\n", factory, name, zorvo_errstr(ErrOutOfMemory));
}

// Registers `fresh` and queues its build when `queue` is set (registration first, so a build
// never runs on an object that may still be deleted; counted as queued from the start, so no
// wait finds it registered and not queued). False when the key is taken: the caller deletes the
// object, which nothing else has seen.
bool RegisterFresh(zorvoResource* fresh, bool queue) {
    zorvoResourceManager& manager = zorvoResourceManager::Instance();
    return queue ? manager.AddResourceAndQueue(fresh) : manager.AddResource(fresh);
}

// A registered clone of `original`, carrying the caller's reference; null (logged) when memory
// ran out or the clone's key cannot be registered.
template <class T>
T* RegisterClone(T* original, const char* factory, const char* name) {
    // T needs a constructor that takes a pointer to the original; what a clone copies or leaves
    // empty is decided there.
    T* clone = new (std::nothrow) T(original);
    if (!clone) {
        LogOutOfMemory(factory, name);
        return nullptr;
    }
    // Clones are added without being queued, whatever the kind, unlike fresh objects that go
    // through RegisterFresh.
    if (!zorvoResourceManager::Instance().AddResource(clone)) {
        // The log line reads the clone's instance number, so it has to come before the delete.
        zorvo_printf("%s %s : the clone (instance %d) cannot be registered\n", factory, name,
                     clone->InstanceID());
        delete clone;
        return nullptr;
    }
    return clone;
}

} // namespace

// The local static is constructed on the first call, and the language makes that construction
// happen once even when several threads arrive together.
zorvoResourceCreator& zorvoResourceCreator::Instance() {
    static zorvoResourceCreator creator;
    return creator;
}

// The factories call this before they touch the registry. The missing name is handled first, so
// the later cases can print `name`, and the over-long case prints just its first 200 characters.
// The manager test comes last and guards the Instance() calls that follow in FindOriginal and
// RegisterFresh.
bool zorvoResourceCreator::CheckName(const char* name, uint32_t type, const char* factory) {
    switch (CheckResourceName(name, type)) {
    case ResourceNameFault::NoName: zorvo_printf("%s : no resource name\n", factory); return false;
    case ResourceNameFault::TooLong:
        zorvo_printf("%s : resource name is too long (%.200s...)\n", factory, name);
        return false;
    case ResourceNameFault::OtherTypeOrInstance:
        zorvo_printf("%s : resource name %s names another type or instance\n", factory, name);
        return false;
    case ResourceNameFault::NoRegistryKey:
        zorvo_printf("%s : resource name %s forms no registry key\n", factory, name);
        return false;
    case ResourceNameFault::NameSound: break;
    }
    if (!zorvoResourceManager::HasInstance()) {
        zorvo_printf("%s %s : no resource manager\n", factory, name);
        return false;
    }
    return true;
}

// Overwrites `hit` on each call, so callers can pass the same variable again for the second
// look-up. True with a null `hit` is an ordinary miss; false means the request must end, and the
// reason has been logged.
bool zorvoResourceCreator::FindOriginal(const char* name, uint32_t type, const char* factory,
                                        zorvoResource*& hit) {
    hit = zorvoResourceManager::Instance().GetResource(name, type, 1);
    if (hit && hit->ResourceType() != type) {
        zorvo_printf("%s : %s is registered as another kind of resource\n", factory, name);
        hit = nullptr;
        return false;
    }
    return true;
}

namespace {

// The common road of the kinds that are cloned on a hit: look up the original of (name, type);
// on a miss make one with `make`, register it and queue it when `queue` is set; on a hit, or
// when a build registered the same key meanwhile, register a clone of the original. `Check`
// and `Find` are the creator's private name check and look-up.
template <class T, class Check, class Find, class Make>
T* MakeOrClone(const char* name, uint32_t type, bool queue, const char* factory, Check check,
               Find find, Make make) {
    // `check` must run before `find`, which uses the resource manager without testing that there
    // is one.
    if (!check(name, type, factory)) return nullptr;
    zorvoResource* hit = nullptr;
    if (!find(name, type, factory, hit)) return nullptr;
    if (!hit) {
        // `make` runs on a miss only, so a hit costs no construction besides the clone. For
        // example, the first NewFigure("hero") returns the queued original, and a second call
        // finds it and returns a clone.
        T* fresh = make();
        if (!fresh) {
            LogOutOfMemory(factory, name);
            return nullptr;
        }
        if (RegisterFresh(fresh, queue)) return fresh;
        delete fresh;
        // Registration failed, most likely because the key was taken after the first look-up. If
        // the second look-up finds the winner, the code falls through and clones it as for an
        // ordinary hit; if it finds nothing, there is no original to clone and the request fails.
        if (!find(name, type, factory, hit)) return nullptr;
        if (!hit) {
            zorvo_printf("%s %s : cannot be registered\n", factory, name);
            return nullptr;
        }
    }
    // The look-up compared type codes only. The cast also checks the C++ class, since more than
    // one class can report the same code.
    T* original = dynamic_cast<T*>(hit);
    if (!original) {
        zorvo_printf("%s : %s is registered as another kind of resource\n", factory, name);
        return nullptr;
    }
    return RegisterClone(original, factory, name);
}

} // namespace

// CheckName and FindOriginal are private, but access is checked where they are named, which is
// inside this member. The free template can then call them through its parameters. The lambda
// keeps only the pointer `name`, which suffices because it runs before this call returns.
zorvoFigure* zorvoResourceCreator::NewFigure(const char* name) {
    return MakeOrClone<zorvoFigure>(name, TypeFigure, true, "NewFigure", CheckName, FindOriginal,
                                    [name] { return new (std::nothrow) zorvoFigure(name); });
}

zorvoAnimator* zorvoResourceCreator::NewAnimator(const char* name) {
    return MakeOrClone<zorvoAnimator>(name, TypeAnimator, true, "NewAnimator", CheckName,
                                      FindOriginal,
                                      [name] { return new (std::nothrow) zorvoAnimator(name); });
}

zorvoCamera* zorvoResourceCreator::NewCamera(const char* name, zorvoFigure* figure) {
    // A figure's camera is the figure's own (it handles a null name): borrowed, as it stands.
    if (figure) return figure->GetCamera(name);
    // Cameras are registered without being queued for a build.
    zorvoCamera* camera =
        MakeOrClone<zorvoCamera>(name, TypeCamera, false, "NewCamera", CheckName, FindOriginal,
                                 [name] { return new (std::nothrow) zorvoCamera(name); });
    // Applies to a new camera and to a clone alike, so a clone does not keep another target. A
    // camera at (2, 3, 5) gets the target (2, 3, 4).
    if (camera) camera->SetTarget(camera->GetPosition() + Vec<3>(0.0f, 0.0f, -1.0f));
    return camera;
}

zorvoEnvironmentSet* zorvoResourceCreator::NewEnvironmentSet(zorvoFigure* figure) {
    if (figure) return figure->GetEnvironmentSet();
    return MakeOrClone<zorvoEnvironmentSet>(
        kEnvironmentSetName, TypeEnvironment, true, "NewEnvironmentSet", CheckName, FindOriginal,
        [] { return new (std::nothrow) zorvoEnvironmentSet(kEnvironmentSetName); });
}

// No build is queued because the showcase constructors already set the build and initialize states
// as ended and successful.
zorvoShowcase* zorvoResourceCreator::NewShowcase() {
    return MakeOrClone<zorvoShowcase>(
        kShowcaseName, TypeShowcase, false, "NewShowcase", CheckName, FindOriginal,
        [] { return new (std::nothrow) zorvoShowcase(kShowcaseName); });
}

zorvoRenderTarget* zorvoResourceCreator::NewRenderTarget(zorvoTexture* texture, bool depth,
                                                         bool stencil) {
    if (!texture) {
        zorvo_printf("NewRenderTarget : no texture\n");
        return nullptr;
    }
    // The target takes the texture's name but has its own type, so both can be registered side by
    // side. `texture`, `depth` and `stencil` reach a target made on a miss; on a hit the clone is
    // constructed from the registered target alone.
    return MakeOrClone<zorvoRenderTarget>(texture->ResourceName(), TypeRenderTarget, false,
                                          "NewRenderTarget", CheckName, FindOriginal, [=] {
                                              return new (std::nothrow)
                                                  zorvoRenderTarget(texture, depth, stencil);
                                          });
}

namespace {

// Textures are shared: the registered one with one more reference.
zorvoTexture* ShareTexture(zorvoResource* hit, const char* factory, const char* name) {
    auto* texture = dynamic_cast<zorvoTexture*>(hit);
    if (!texture) {
        zorvo_printf("%s : %s is registered as another kind of resource\n", factory, name);
        return nullptr;
    }
    // Counted only after the cast succeeded, so a refused request leaves the reference count as it
    // was.
    texture->IncReference();
    return texture;
}

} // namespace

zorvoTexture* zorvoResourceCreator::NewTexture(const char* name) {
    static constexpr const char* factory = "NewTexture";
    if (!CheckName(name, TypeTexture, factory)) return nullptr;
    zorvoResource* hit = nullptr;
    if (!FindOriginal(name, TypeTexture, factory, hit)) return nullptr;
    if (hit) return ShareTexture(hit, factory, name);
    auto* fresh = new (std::nothrow) zorvoTexture(name);
    if (!fresh) {
        LogOutOfMemory(factory, name);
        return nullptr;
    }
    // From here the texture is in the registry and its build is queued, so it must not be deleted
    // on this path any more.
    if (RegisterFresh(fresh, true)) return fresh;
    // A figure's build registered the same texture meanwhile: share that one.
    delete fresh;
    if (!FindOriginal(name, TypeTexture, factory, hit)) return nullptr;
    if (!hit) {
        zorvo_printf("%s %s : cannot be registered\n", factory, name);
        return nullptr;
    }
    return ShareTexture(hit, factory, name);
}

// The registry is asked before the format and size are looked at. When the name is already
// registered, the shared texture is returned and `pixels`, `width`, `height` and `format` are not
// used.
zorvoTexture* zorvoResourceCreator::NewTexture(const char* name, const uint8_t* pixels,
                                               int32_t width, int32_t height, int32_t format) {
    static constexpr const char* factory = "NewTexture";
    if (!CheckName(name, TypeTexture, factory)) return nullptr;
    zorvoResource* hit = nullptr;
    if (!FindOriginal(name, TypeTexture, factory, hit)) return nullptr;
    if (hit) return ShareTexture(hit, factory, name);

    // Zero marks a format without a known pixel size; it is refused here, before it can enter the
    // size arithmetic.
    const int32_t bytesPerPixel = zorvoTexture::GetBitSize(format);
    if (bytesPerPixel == 0) {
        zorvo_printf("%s %s : %s (format 0x%X)\n", factory, name,
                     zorvo_errstr(ErrInvalidTextureFormat), static_cast<unsigned>(format));
        return nullptr;
    }
    if (width <= 0 || height <= 0) {
        zorvo_printf("%s %s : invalid size %d x %d\n", factory, name, width, height);
        return nullptr;
    }
    // Rounds each row up to a multiple of 4 bytes: 5 pixels of 3 bytes are 15, and (15 + 3) with
    // the low two bits cleared gives 16. The operands are widened first, because the product could
    // overflow 32 bits. With up to 4 bytes per pixel even the largest width and height stay below
    // 2^64, so the limit check sees the true size.
    const uint64_t rowSize =
        (static_cast<uint64_t>(bytesPerPixel) * static_cast<uint64_t>(width) + 3u) & ~uint64_t{3};
    const uint64_t imageSize = rowSize * static_cast<uint64_t>(height);
    if (imageSize > kMaxRawImageSize) {
        zorvo_printf("%s %s : image of %d x %d is too large\n", factory, name, width, height);
        return nullptr;
    }
    // The limit keeps both `imageSize` and this sum within 32 bits, which the casts below rely on.
    const uint64_t fileSize = kKtxHeaderSize + imageSize;
    auto* image = static_cast<uint8_t*>(std::malloc(static_cast<std::size_t>(fileSize)));
    if (!image) {
        LogOutOfMemory(factory, name);
        return nullptr;
    }
    KtxValidator::WriteUncompressedHeader(
        image, static_cast<uint32_t>(format), static_cast<uint32_t>(width),
        static_cast<uint32_t>(height), 1, static_cast<uint32_t>(imageSize));
    // Copies the whole padded size in one go, so `pixels` must hold `imageSize` bytes, including
    // the padding of the last row.
    if (pixels)
        std::memcpy(image + kKtxHeaderSize, pixels, static_cast<std::size_t>(imageSize));
    else
        std::memset(image + kKtxHeaderSize, 0, static_cast<std::size_t>(imageSize));

    auto* fresh = new (std::nothrow) zorvoTexture(image, fileSize, name);
    // No texture was constructed, so nothing has taken over the image and it must be freed here,
    // with free to match malloc.
    if (!fresh) {
        std::free(image);
        LogOutOfMemory(factory, name);
        return nullptr;
    }
    if (RegisterFresh(fresh, true)) return fresh;
    delete fresh; // frees the image it took over
    if (!FindOriginal(name, TypeTexture, factory, hit)) return nullptr;
    if (!hit) {
        zorvo_printf("%s %s : cannot be registered\n", factory, name);
        return nullptr;
    }
    return ShareTexture(hit, factory, name);
}

zorvoShader* zorvoResourceCreator::NewShader(const zorvoShaderDescriptor& descriptor) {
    static constexpr const char* factory = "NewShader";
    // The local string keeps the characters alive for every c_str() below. The name is all that is
    // read from the descriptor, so descriptors with equal names lead to the same shader.
    const std::string name = descriptor.GetName();
    if (!CheckName(name.c_str(), TypeShader, factory)) return nullptr;
    zorvoResource* hit = nullptr;
    if (!FindOriginal(name.c_str(), TypeShader, factory, hit)) return nullptr;
    if (!hit) {
        auto* fresh = new (std::nothrow) zorvoShader(name.c_str());
        if (!fresh) {
            LogOutOfMemory(factory, name.c_str());
            return nullptr;
        }
        if (RegisterFresh(fresh, true)) return fresh;
        delete fresh;
        if (!FindOriginal(name.c_str(), TypeShader, factory, hit)) return nullptr;
        if (!hit) {
            zorvo_printf("%s %s : cannot be registered\n", factory, name.c_str());
            return nullptr;
        }
    }
    // Shaders are handed out as registered, without a reference.
    auto* shader = dynamic_cast<zorvoShader*>(hit);
    // A failed cast is logged and the null pointer is then returned, so callers must test the
    // result.
    if (!shader)
        zorvo_printf("%s : %s is registered as another kind of resource\n", factory, name.c_str());
    return shader;
}

// The descriptor is not registered and belongs to the caller. Null, without a log line, means
// memory ran out.
zorvoShaderDescriptor* zorvoResourceCreator::NewShaderDescriptor() {
    return new (std::nothrow) zorvoShaderDescriptor;
}

// Counterpart of NewShaderDescriptor, so a descriptor is allocated and freed by the same library.
void zorvoResourceCreator::DeleteShaderDescriptor(zorvoShaderDescriptor* descriptor) {
    delete descriptor;
}

} // namespace zorvo
