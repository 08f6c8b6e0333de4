#pragma once

#include <cstdint>

#include <zorvo/core/zorvoObject.h>
#include <zorvo/Export.h>

namespace zorvo {

class zorvoAnimator;
class zorvoCamera;
class zorvoEditableFigure;
class zorvoEnvironmentSet;
class zorvoFigure;
class zorvoRenderTarget;
class zorvoShader;
class zorvoShaderDescriptor;
class zorvoResource;
class zorvoShowcase;
class zorvoTexture;

// The one place where a host makes or shares resources by name. Each factory looks up the
// original (instance 1) of its key in the resource manager's registry. On a miss it constructs
// the resource, queues its build where the kind has one, and registers it; on a hit it clones
// the original, or hands out the found resource (textures with one more reference, shaders as
// they are). A result of a miss or a clone carries one reference, which belongs to the caller.
//
// Refused with null and a log line: a null name, a name over 259 characters, a name whose parse
// would change the type or the instance ("a.zorf" asked as a texture, "hero;2"), a hit of
// another class under the key, and a failed allocation.
class ZORVO_API zorvoResourceCreator : public zorvoObject {
public:
    static zorvoResourceCreator& Instance();

    zorvoResourceCreator(const zorvoResourceCreator&) = delete;
    zorvoResourceCreator& operator=(const zorvoResourceCreator&) = delete;

    // (name, 'zorf'): the original built from "<name>.zorf", or a clone of it.
    zorvoFigure* NewFigure(const char* name);
    // (name, 'zorf') as well; a hit that is not an editable figure gives null.
    zorvoEditableFigure* NewEditableFigure(const char* name);
    // (name, 'zora'): an animator that reads "<name>.zora" when built, or a clone of it.
    zorvoAnimator* NewAnimator(const char* name);
    // With a figure: the figure's own camera of that name (borrowed: no reference is added).
    // Without: (name, 'zorc'), a new camera or a clone, looking down -z from its position.
    zorvoCamera* NewCamera(const char* name, zorvoFigure* figure = nullptr);
    // With a figure: the figure's own set (borrowed). Without: ("environmentset", 'zore').
    zorvoEnvironmentSet* NewEnvironmentSet(zorvoFigure* figure = nullptr);
    // ("showcase", 'zorh').
    zorvoShowcase* NewShowcase();
    // (the texture's resource name, 'zorr'); null for a null texture.
    zorvoRenderTarget* NewRenderTarget(zorvoTexture* texture, bool depth, bool stencil);
    // (name, 'zori'): a texture read from "<name>.zori"; a hit is returned with one more
    // reference.
    zorvoTexture* NewTexture(const char* name);
    // (name, 'zori'): on a miss a texture over an in-memory image of `pixels` (rows padded to
    // 4 bytes by the caller; null pixels give zeros) in GL_RED, GL_RGB or GL_RGBA; null for any
    // other format, a width or height <= 0 or an image over 2^31 bytes. A hit as above.
    zorvoTexture* NewTexture(const char* name, const uint8_t* pixels, int32_t width, int32_t height,
                             int32_t format);
    // (the descriptor's name, 'zors'): a hit is returned as it is, without a reference.
    zorvoShader* NewShader(const zorvoShaderDescriptor& descriptor);

    // A descriptor with all 16 words 0; DeleteShaderDescriptor(null) is ignored.
    zorvoShaderDescriptor* NewShaderDescriptor();
    void DeleteShaderDescriptor(zorvoShaderDescriptor* descriptor);

private:
    zorvoResourceCreator() = default;
    ~zorvoResourceCreator() override = default;

    // False (logged under `factory`) for a null name, one over 259 characters, one whose parse
    // changes `type` or instance 1, or one that forms no registry key, and while there is no
    // resource manager.
    static bool CheckName(const char* name, uint32_t type, const char* factory);
    // The original registered under (name, type, 1) in `hit` (null on a miss); false (logged)
    // when a resource of another type sits under that key.
    static bool FindOriginal(const char* name, uint32_t type, const char* factory,
                             zorvoResource*& hit);
};

} // namespace zorvo
