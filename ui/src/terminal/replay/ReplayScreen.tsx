// The replay section: the history trainer and the feed calibration of a recording, one tab at a
// time. Switching tabs unmounts the other one, so nothing of it runs or is kept in the background.

import { useState } from "react";
import { Tabs, tr } from "@halvern/ui";
import { SectionHeader } from "../../shared/SectionHeader";
import { openSection } from "../../services/shellRequests";
import { FeedCalibration } from "./FeedCalibration";
import { Trainer } from "./Trainer";
import "./replay.css";

type Tab = "trainer" | "calibration";

export function ReplayScreen() {
  const [tab, setTab] = useState<Tab>("trainer");
  return (
    <div className="ht-sectionpage ht-replay">
      <SectionHeader
        title={tr("Replay")}
        onBack={() => openSection("terminal")}
        tabs={
          <Tabs
            value={tab}
            onChange={setTab}
            tabs={[
              { value: "trainer", label: tr("Trainer") },
              { value: "calibration", label: tr("Feed calibration") },
            ]}
          />
        }
      />
      <div className="ht-sectionpage__body ht-replay__body">
        {tab === "trainer" ? <Trainer /> : <FeedCalibration />}
      </div>
    </div>
  );
}
