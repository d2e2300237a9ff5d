# CTest's cost estimates of the long tests, in seconds on a loaded 2-core machine: a run
# without cost data of its own (a fresh build, CI) starts these first, so that none of them is
# left running alone at the end. Included by each folder's test file after its discovered
# tests; names that folder does not hold are passed over.
foreach(cost_pair IN ITEMS
    "TextIndexDamageTest.EveryWriteRebuildsADamagedIndexAndSearchesRankByItAgain=137"
    "TextIndexDamageTest.AServerStartsOnADamagedIndexAndAnswers=124"
    "StoreKillTest.SyncKilledAnywhereAfterEditsThenTheNextSyncLeavesAConsistentStore=66"
    "StoreKillTest.IndexKilledAnywhereThenTheNextSyncLeavesAConsistentStore=56"
    "QmlLoad.EveryFileOfTheModuleLoadsWithoutWarnings=52"
    "StoreKillTest.ServeKilledInTheFullTextStepOfABatchThenARestartHoldsOneDocumentPerChunk=46"
    "DocumentExtractorTest.AHugePageIsRenderedWithinTheSizeLimits=40"
    "SegmentCorruptionTest.TruncationsAndBitFlipsOfEveryFile=37"
    "StoreKillTest.ServeKilledDuringItsFirstIndexThenARestartLeavesAConsistentStore=32"
    "DamagedStoreTest.EveryCommandEndsWithAnErrorNeverASignal=31"
    "StoreKillTest.ServeKilledDuringBatchesThenARestartLeavesAConsistentStore=30"
    "OllamaStreaming.ScriptedLines=24"
    "IndexReaderTest.ConcurrentReloadsNeverInstallAnOlderSearcher=22"
    "TextIndexDamageTest.AServedBatchRebuildsAnIndexDamagedWhileItServes=20"
    "VexdigServiceRun.OptionLikeQueriesAndFolders=18"
    "OpenAIStreaming.EventStreamLines=17"
    "AIServiceRequests.ResponsesAndTheirErrors=17"
    "SpeechRecognizerTest.SilenceAfterSpeechEndsTheRecognitionWhileAudioStillComes=15"
    "IndexCommandTest.KilledRunsNeverLookComplete=15"
    "DocumentExtractorTest.AHugeDocumentXmlIsRefusedWithinLittleMemory=15"
    "WriterCrashTest.AWriterKilledAtRandomMomentsLeavesOneOfItsCommits=14"
    "StoreTextIndexTest.SyncsBesideAServersBurstsOfSavesAllFinishInStep=14"
    "FunctionCalling.RepliesAreReadByTheLineRules=14"
    "FileSystemToolTest.SwappedLinkNeverReachesOutside=14"
    "DocumentIndexerRun.PreparesIndexesAndSearchesTheSidecars=14"
    "ChatStoreCrash.AKilledDatabaseWriterLosesNothingItReported=14"
    "LocalModelListTest.EachAnswerGivesItsNamesOrItsErrorAndAFailureKeepsTheEarlierNames=13"
    "ColumnarPropertyTest.EveryTypeAndCardinalityReadsBackPerRow=13"
    "ChatWindowKeysTest.EachKeyDoesWhatItsRowSaysAndNothingElse=13"
    "SpeechRecognizerTest.AFileAtRealTimePaceGivesPartialResultsThenAFinalOne=12"
    "SSTableProperty.RangesMatchASortedMap=12"
    "VexdigServiceRun.IncrementalRoad=11"
    "SpeechRecognizerTest.AudioThatEndsWithoutSpeechIsAnError=11"
    "AgentRequests.FailuresAreNotPassedOffAsAnswers=11"
    "VexdigServiceRun.SearchTimeLimit=10"
    "StoreTextIndexTest.AMissingOrOldIndexIsRebuiltByTheNextWrite=10")
  string(REPLACE "=" ";" cost_pair "${cost_pair}")
  list(GET cost_pair 0 cost_test)
  list(GET cost_pair 1 cost_seconds)
  set_tests_properties("${cost_test}" PROPERTIES COST ${cost_seconds})
endforeach()
