// The entry script imports this module first: module bodies run in import
// order, so the voice module starts before the framework and the workspace's
// code are evaluated.

import { startVoiceModule } from "./start";

void startVoiceModule();
