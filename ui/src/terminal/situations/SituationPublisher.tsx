// The publish dialog as the chart's ticket opens it: seeded with the ticket's plan, posted to the
// service, and confirmed to the trader in the window's notifications.

import { useMemo } from "react";
import { tr } from "@halvern/ui";
import { pushGlobal } from "../../services/notifications";
import { situationsApi } from "./api";
import { PublishSituationModal, type PublishPlan } from "./PublishSituationModal";

export type PublisherPlan = PublishPlan;

export function SituationPublisher(p: { symbol: string; plan: PublishPlan; onClose: () => void }) {
  const api = useMemo(() => situationsApi(), []);
  return (
    <PublishSituationModal
      symbol={p.symbol}
      initial={p.plan}
      api={api}
      onClose={p.onClose}
      onPublished={(s) =>
        pushGlobal({
          kind: "fill",
          title: tr("Situation published"),
          detail: s.title,
          symbol: s.symbol,
        })
      }
    />
  );
}
