// The paper account's figures for the title row and the balance card: equity and the lock that
// applies now, read again on every change of the paper account or of its risk settings. The
// account announces open profit at most four times a second, which also keeps the lock's
// "minutes more" current while prices flow.

import { useEffect, useState } from "react";
import { paperRiskState, subscribePaperRisk, type PaperLock } from "./paperRisk";
import { equity, subscribeVirtual } from "./virtualAccount";

export interface PaperFigures {
  equity: number;
  lock: PaperLock;
}

const read = (): PaperFigures => ({ equity: equity(), lock: paperRiskState() });

export function usePaperFigures(): PaperFigures {
  const [figures, setFigures] = useState(read);
  useEffect(() => {
    const refresh = () => setFigures(read());
    refresh();
    const offs = [subscribeVirtual(refresh), subscribePaperRisk(refresh)];
    return () => {
      for (const off of offs) off();
    };
  }, []);
  return figures;
}
