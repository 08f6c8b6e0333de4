#pragma once

// Every public header of the engine.

#include <zorvo/zorvoExport.h>

#include <zorvo/app/zorvoApplication.h>
#include <zorvo/core/Joint.h>
#include <zorvo/core/Mat.h>
#include <zorvo/core/Profiler.h>
#include <zorvo/core/Quat.h>
#include <zorvo/core/ScopedFile.h>
#include <zorvo/core/Semaphore.h>
#include <zorvo/core/Vec.h>
#include <zorvo/core/zlibFormat.h>
#include <zorvo/core/zorvoDatabase.h>
#include <zorvo/core/zorvoDictionary.h>
#include <zorvo/core/zorvoErrorCode.h>
#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/zorvoLocale.h>
#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/zorvoMathArray.h>
#include <zorvo/core/zorvoNameHash.h>
#include <zorvo/core/zorvoObject.h>
#include <zorvo/core/zorvoPathUtil.h>
#include <zorvo/core/zorvoResource.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/core/zorvoResourcePath.h>
#include <zorvo/core/zorvoResourceType.h>
#include <zorvo/core/zorvoStaticDictionary.h>
#include <zorvo/core/zorvoSystemInfo.h>
#include <zorvo/core/zorvoThread.h>
#include <zorvo/core/zorvoTime.h>
#include <zorvo/ogl/zorvoGLError.h>
#include <zorvo/platform/zorvoPlatformMemory.h>
#include <zorvo/render/KtxValidator.h>
#include <zorvo/render/RenderStateInfo.h>
#include <zorvo/render/Sampler.h>
#include <zorvo/render/ShaderParameterInfo.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/render/zorvoRenderTarget.h>
#include <zorvo/render/zorvoTexture.h>
#include <zorvo/scene/AnimScratchContext.h>
