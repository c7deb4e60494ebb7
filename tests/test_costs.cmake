# The slowest tests with their run times in seconds in the sanitizer builds
# on two cores (the larger of the AddressSanitizer and ThreadSanitizer
# times), as ctest's COST. With several jobs ctest starts the dearest tests
# first, so that a run does not end on one long test while the other cores
# wait. ctest ignores a name that no longer exists; a new test that takes
# more than a few seconds there belongs in this list. Once a build folder has
# run its tests, ctest orders them by the times it measured itself.
# suite_tests.cmake reads the list (KAVRI_COLLECT_TEST_LISTS) and gives each
# of these tests an entry of its own.
foreach(entry
    "62;render.TileLocalRender.EveryFrameOfACallEqualsTheFrameRenderedAlone"
    "58;render.TileLocalRender.TileEdgeDoesNotChangeTheFrame"
    "48;raster.FullStats.ImagesAndCountersMatchTheOtherReportModes"
    "23;texture.Samplers.SmallTexturesStayInsideTheirBounds"
    "21;render.TileLocalRender.OneAndSeveralThreadsAreBitIdentical"
    "18;raster.NewtonPassesTest.RegularPositionsWalkLikeTheirGrid<kavri::Quad9Traits>"
    "16;raster.NewtonPassesTest.RegularPositionsWalkLikeTheirGrid<kavri::Quad8Traits>"
    "16;raster.FullStats.NormalsMapIsTheSameForEveryShaderKind"
    "15;render.FrameStatsRender.ImagesEqualReportModeNoneBitForBit"
    "12;raster.NewtonPassesTest.RegularPositionsWalkLikeTheirGrid<kavri::Quad4Traits>"
    "10;geometry.WholeFrames.SameBitsForOneTwoAndSevenWorkers"
    "9;render.TileLocalRender.AgreesWithTheFrameWideBuffer"
    "8;render.TileLocalRender.FineMeshesClaimingManyJobsAtATimeGiveTheSameBits"
    "8;raster.FastSinCos.CloseToTheRuntimeFunctions"
    "7;texture.Samplers.MatchTheReferenceInsideAndAtEveryBorder"
    "7;shading.TexturedKernel.ExactSamplersGiveLiveHalvesTheBitsOfTheFullBatch"
    "6;render.TileLocalRender.LargeFramesFillTheirBackgroundAsSmallOnes"
    "4;shading.TexturedRender.BufferModesAndThreadCountsGiveTheSameImage"
    "3;raster.NewtonPassesTest.RegularPositionsWalkLikeTheirGrid<kavri::Tri6Traits>")
  list(GET entry 0 seconds)
  list(GET entry 1 name)
  if(KAVRI_COLLECT_TEST_LISTS)
    list(APPEND kavri_cost_names "${name}")
    list(APPEND kavri_cost_seconds ${seconds})
  else()
    set_tests_properties("${name}" PROPERTIES COST ${seconds})
  endif()
endforeach()
