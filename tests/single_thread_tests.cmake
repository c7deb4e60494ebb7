# Tests of the threaded folders that start no thread: each runs on the
# calling thread alone (one-thread renders, full statistics, kernels and
# walks called directly). ThreadSanitizer reports only accesses from two
# threads, so these tests cannot give it anything to report: they carry the
# label "one_thread" as well, which the ThreadSanitizer run of
# scripts/run-tests.sh leaves out (more than half of its time); the release
# and AddressSanitizer runs take them as every other test. Only
# the slower ones are named here (the rest cost a fraction of a second
# each). A listed test that comes to start threads belongs off this list;
# ctest ignores a name that no longer exists.
# suite_tests.cmake reads the list (KAVRI_COLLECT_TEST_LISTS) and runs these
# tests of a suite in an entry of their own with this label.
# Found by running every test of the label "threaded" under
# `strace -f -e trace=clone,clone3` and keeping those without a clone.
foreach(name
    "render.TileLocalRender.TileEdgeDoesNotChangeTheFrame"
    "texture.Samplers.SmallTexturesStayInsideTheirBounds"
    "raster.NewtonPassesTest.RegularPositionsWalkLikeTheirGrid<kavri::Quad9Traits>"
    "raster.NewtonPassesTest.RegularPositionsWalkLikeTheirGrid<kavri::Quad8Traits>"
    "raster.FullStats.NormalsMapIsTheSameForEveryShaderKind"
    "raster.NewtonPassesTest.RegularPositionsWalkLikeTheirGrid<kavri::Quad4Traits>"
    "render.TileLocalRender.AgreesWithTheFrameWideBuffer"
    "texture.Samplers.MatchTheReferenceInsideAndAtEveryBorder"
    "raster.FastSinCos.CloseToTheRuntimeFunctions"
    "shading.TexturedKernel.ExactSamplersGiveLiveHalvesTheBitsOfTheFullBatch"
    "raster.TileLocalImage.EveryFrameWideSceneRendersTheSameImage"
    "raster.NewtonPassesTest.RegularPositionsWalkLikeTheirGrid<kavri::Tri6Traits>"
    "output.IterationStats.CountedAndSortedFormsAgreeWithTheDefinition"
    "output.FimgImage.ThreeChannelVgaBlock"
    "raster.RasterImage.LensFramesAreTheSameWithOrWithoutTheCentreTable"
    "raster.FullStats.PretestAndSolverCountsFollowTheElementBoxes"
    "geometry.LensBox.DistortedBoxes"
    "shading.TexturedRender.NewtonSolvedTypesImageTheRampAtEveryPixelCentre"
    "texture.FilterKernels.SinglePiecesOnUnitFractionsGiveTheFullChoiceBits"
    "raster.CurvedRender.FlatElementsEqualThreeNodeTriangles"
    "geometry.Culling.VisibleListBoxesAndNodeValuesMatchOneElementAtATime"
    "raster.FullStats.PointSpreadHaloRecordsNothingOffTheFrame"
    "texture.Samplers.ConstantTexturesComeBackInEveryMember"
    "raster.FullStats.RenderCallWritesTheFramesStatisticsFiles"
    "raster.FullStats.SolverPlanesAgreeWithAnIndependentEvaluation"
    "raster.FullStats.HiddenLaterElementOwnsTheSolverPlanesVisibleOneTheNormals"
    "raster.CurvedRender.SeedModesAndReuseAgree"
    "texture.Samplers.ExtremeOriginsAndFractionsTogetherStayInside"
    "raster.RasterImage.StripesEqualTheWholeFrameBitForBit"
    "texture.WeightTables.AgreeWithTheKernelsWithinTheirResolution"
    "api.RenderPlan.BufferOfThePlannedShapeOnly"
    "texture.Samplers.IntegerTexelsGiveTheSameBitsInEveryStorage"
    )
  if(KAVRI_COLLECT_TEST_LISTS)
    list(APPEND kavri_one_thread_tests "${name}")
  else()
    set_tests_properties("${name}" PROPERTIES LABELS one_thread)
  endif()
endforeach()
