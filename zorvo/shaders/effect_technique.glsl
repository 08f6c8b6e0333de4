// Effect technique: one technique "Main" with one pass "p0" and the render
// states of the definition block. Only the effect file uses this chunk.

#ifdef FX
technique Main
{
    pass p0
    {
#ifndef DIRECT3D_VERSION
        DepthTestEnable = Z_ENABLE;
        DepthFunc = LEqual;
        DepthMask = Z_WRITE_ENABLE;
#ifdef COLOR_MASK_ENABLE
        ColorMask = bool4(false, false, false, false);
#endif
#ifdef STENCIL_ENABLE
        StencilTestEnable = true;
        StencilFunc = int3(Always, 3, 3);
        StencilOp = int3(Keep, Keep, Keep);
        StencilMask = 0;
#endif
#ifdef ALPHA_BLEND_STATE_ENABLE
        BlendEnable = true;
#if defined(ALPHA_BLEND_OP) && ALPHA_BLEND_OP == OPERATION_MUL
        BlendEquation = FuncAdd;
        BlendFunc = int2(SrcAlpha, OneMinusSrcAlpha);
#elif defined(ALPHA_BLEND_OP) && ALPHA_BLEND_OP == OPERATION_ADD
        BlendEquation = FuncAdd;
        BlendFunc = int2(SrcAlpha, One);
#elif defined(ALPHA_BLEND_OP) && ALPHA_BLEND_OP == OPERATION_SUB
        BlendEquation = FuncReverseSubtract;
        BlendFunc = int2(SrcAlpha, One);
#else
        BlendEquation = FuncAdd;
        BlendFunc = int2(Zero, SrcColor);
#endif
#endif
#ifdef ALPHA_TEST_ENABLE
        AlphaTestEnable = true;
        AlphaFunc = float2(Greater, 0.5);
#else
        AlphaTestEnable = false;
#endif
#ifdef DOUBLE_SIDE
        CullFaceEnable = false;
#else
        CullFaceEnable = true;
#endif
#ifdef POINT_PARTICLE_SHADER
        PointSpriteEnable = true;
        VertexProgramPointSizeEnable = true;
#endif
        VertexProgram = compile vp40 std_VS();
        FragmentProgram = compile fp40 std_PS();
#else // DIRECT3D_VERSION
        ZEnable = Z_ENABLE;
        ZFunc = LessEqual;
        ZWriteEnable = Z_WRITE_ENABLE;
#ifdef ALPHA_BLEND_STATE_ENABLE
        AlphaBlendEnable = true;
#if defined(ALPHA_BLEND_OP) && ALPHA_BLEND_OP == OPERATION_MUL
        BlendOp = Add;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
#elif defined(ALPHA_BLEND_OP) && ALPHA_BLEND_OP == OPERATION_ADD
        BlendOp = Add;
        SrcBlend = SrcColor;
        DestBlend = One;
#elif defined(ALPHA_BLEND_OP) && ALPHA_BLEND_OP == OPERATION_SUB
        BlendOp = RevSubtract;
        SrcBlend = SrcColor;
        DestBlend = One;
#else
        BlendOp = Add;
        SrcBlend = Zero;
        DestBlend = SrcColor;
#endif
#else
        AlphaBlendEnable = false;
#endif
#ifdef ALPHA_TEST_ENABLE
        AlphaTestEnable = true;
        AlphaFunc = Greater;
#ifdef POINT_SAMPLING
        AlphaRef = 128;
#else
        AlphaRef = 10;
#endif
#else
        AlphaTestEnable = false;
#endif
#ifdef DOUBLE_SIDE
        CullMode = None;
#elif defined(XBOX)
        CullMode = CCW;
#else
        CullMode = CW;
#endif
        VertexShader = compile vs_3_0 std_VS();
        PixelShader = compile ps_3_0 std_PS();
#endif // DIRECT3D_VERSION
    }
}
#endif // FX
